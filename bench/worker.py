"""The request loop shared by the Python benchmark workers, and the figures they measure.

A worker reads one request a line on stdin, "TASK ARG...", and answers each with one line of
numbers on stdout; the runner interleaves requests to several workers, so that contenders take
turns on the shared machine.
"""
import os
import sys
import time


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE")


def timed(work, *args):
    """Seconds that work(*args) takes, and its result."""
    start = time.perf_counter()
    result = work(*args)
    return time.perf_counter() - start, result


def serve(tasks):
    """Answers requests until stdin closes: tasks maps a TASK to a function of the string ARGs that
    returns the numbers of the answer."""
    for request in sys.stdin:
        name, *args = request.split()
        answer = tasks[name](*args)
        print(" ".join(map(str, answer)), flush=True)
