"""python -m pyvexle_jobs.pipeline: the command pyvexle-dask."""
from pyvexle_jobs.pipeline import main

if __name__ == "__main__":
    main()
