"""Runs pyvexle-dask with the arguments after the first two, where the first task of one pass to
reach the second line of its partition holds there: it creates the file that the second argument
names, writes its process id into it and waits to be killed. The first argument names the pass:
train or encode.

    python pipeline_held.py train HOLD_FILE --scheduler ADDRESS ...

The tasks that hold are defined here, in __main__, so that they travel to the workers whole.
"""
import os
import sys
import time

from pyvexle_jobs.pipeline import cli, tasks

HOLD_SECONDS = 300
TRAIN, WRITE = tasks.train_partition, tasks.write_part


def held(lines, hold_file):
    """The lines, holding after the first if no task has held yet."""
    lines = iter(lines)
    for line in lines:
        yield line
        break
    try:
        fd = os.open(hold_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    except FileExistsError:
        yield from lines
        return
    os.write(fd, str(os.getpid()).encode())
    os.close(fd)
    time.sleep(HOLD_SECONDS)
    yield from lines


def hold_in(point, hold_file):
    if point == "train":
        def train_held(lines, dict_dir, b, k1):
            return TRAIN(held(lines, hold_file), dict_dir, b, k1)
        tasks.train_partition = train_held
    else:
        def write_held(lines, path, dict_dir, model_text):
            return WRITE(held(lines, hold_file), path, dict_dir, model_text)
        tasks.write_part = write_held


if __name__ == "__main__":
    hold_in(sys.argv[1], sys.argv[2])
    cli.main(sys.argv[3:])
