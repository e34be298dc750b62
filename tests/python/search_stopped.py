"""Runs pyvexle-search with the arguments after the first, stopping itself (SIGSTOP) inside the
transaction whose number is the first argument, once its batches are stored and weighed and before
its commit, so that a test can kill or interrupt it there:

    python search_stopped.py TRANSACTION index --db ... --corpus ...
"""
import os
import signal
import sys

from pyvexle_jobs.search import cli, ingest


def stop_in_transaction(number):
    """Makes ingest stop the process after the weighing of its transaction of that number, the
    last thing it does before the commit."""
    weigh_runs, weighed = ingest.weigh_runs, []

    def weigh_then_stop(db, text, new_only):
        weigh_runs(db, text, new_only)
        if new_only:
            weighed.append(text)
            if len(weighed) == number:
                os.kill(os.getpid(), signal.SIGSTOP)

    ingest.weigh_runs = weigh_then_stop


if __name__ == "__main__":
    # Ctrl-C as at a terminal, whatever the test's own process left its children: a process that
    # starts with SIGINT ignored keeps it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    stop_in_transaction(int(sys.argv[1]))
    cli.main(sys.argv[2:])
