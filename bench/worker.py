"""The request loop shared by the Python benchmark workers, and the figures they measure.

A worker reads one request a line on stdin, "TASK ARG...", and answers each with one line on
stdout: a JSON object of named figures. The runner interleaves requests to several workers, so
that contenders take turns on the shared machine.
"""
import json
import os
import resource
import sys
import threading
import time


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE")


def reset_peak_resident():
    """Starts the kernel's record of the peak resident size (VmHWM) afresh from the current size."""
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def peak_resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def minor_faults():
    """Minor page faults of this process so far: pages it touched that the kernel had to map."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def timed(work, *args):
    """Seconds that work(*args) takes, and its result."""
    start = time.perf_counter()
    result = work(*args)
    return time.perf_counter() - start, result


def segment_in_threads(cut, lines, threads, passes):
    """Seconds for `threads` threads to each cut the lines `passes` times, one call a line, and the
    words they cut."""
    words = [0] * threads

    def segment(slot):
        count = 0
        for _ in range(passes):
            for line in lines:
                count += len(cut(line))
        words[slot] = count

    workers = [threading.Thread(target=segment, args=(slot,)) for slot in range(threads)]

    def run_all():
        for thread in workers:
            thread.start()
        for thread in workers:
            thread.join()

    seconds, _ = timed(run_all)
    return seconds, sum(words)


def answer(figures):
    """Writes one answer line: the dict of named figures as JSON."""
    print(json.dumps(figures), flush=True)


def serve(tasks):
    """Answers requests until stdin closes: tasks maps a TASK to a function of the string ARGs that
    returns the answer's dict of named figures."""
    for request in sys.stdin:
        name, *args = request.split()
        answer(tasks[name](*args))
