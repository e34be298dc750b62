"""pyvexle-dask: segment, train and encode a corpus on Dask. Its modules: tasks (what the workers
run, which they import by name), probe (what the run asks of the scheduler and the workers first)
and cli (the command line, the schedulers and the passes)."""
from pyvexle_jobs.extras import exit_if_extra_missing

COMMAND = "pyvexle-dask"


def main(argv=None, prog=COMMAND):
    """The command pyvexle-dask, named prog in its usage; one line names the extra to install
    when dask is missing."""
    try:
        from pyvexle_jobs.pipeline import cli
    except ModuleNotFoundError as error:
        exit_if_extra_missing(error, COMMAND, "dask")
    cli.main(argv, prog)
