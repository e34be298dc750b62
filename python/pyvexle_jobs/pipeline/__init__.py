"""pyvexle-dask: segment, train and encode a corpus on Dask. Its modules: tasks (what the workers
run, which they import by name), probe (what the run asks of the scheduler and the workers first)
and cli (the command line, the schedulers and the passes)."""
from pyvexle_jobs.extras import run_command

COMMAND = "pyvexle-dask"


def main(argv=None, prog=COMMAND):
    """The command pyvexle-dask, named prog in its usage; one line names the extra to install
    when dask is missing."""
    run_command(COMMAND, "dask", "pyvexle_jobs.pipeline.cli", argv, prog)
