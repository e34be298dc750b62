"""Segment, train and encode a corpus on Dask: the command pyvexle-dask for the users who run this
script, with the same arguments. Install it with pip install "pyvexle[dask]"; docs/scale-out.md
describes the pipeline, its outputs and a cluster."""
from pyvexle_jobs.pipeline import main

if __name__ == "__main__":
    main(prog=None)
