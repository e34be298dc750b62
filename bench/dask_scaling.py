"""How the Dask pipeline scales over the workers of a dask.distributed cluster: for each run a
scheduler and 1 or 2 worker processes of one thread each start on 127.0.0.1, and
pyvexle-dask runs against them (--scheduler ADDRESS: train, merge, encode, write; no
query) on a real corpus, in interleaved pairs. Prints for each run the documents per second from
the command's start to its end, the CPU seconds of the client, the scheduler and the workers, and
each worker's peak resident memory; the seconds that the workers spent in each kind of task (from
the scheduler's task stream) and idle; and the ratio of 2 workers to 1 in each pair.

Runs under the venv's Python 3.9 with the module of --build-dir."""
import argparse
import collections
import json
import os
import re
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import distributed

ROOT = Path(__file__).resolve().parents[1]
SUMMARY = re.compile(r"^(\d+) documents, \d+ tokens, (\d+) partitions;", re.MULTILINE)
WAIT_SECONDS = 300
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """The user and system CPU seconds of a live process."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_resident_mib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.MULTILINE)[1]) / 1024


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"no {what} within {WAIT_SECONDS} seconds")
        time.sleep(0.1)


class Cluster:
    """A scheduler and `workers` worker processes without nannies on 127.0.0.1, and a client."""

    def __init__(self, workers, directory, env):
        self.processes = []
        scheduler_file = Path(directory) / "scheduler.json"
        self.scheduler = self._start([
            "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
            "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(scheduler_file)], env)
        wait_until(scheduler_file.exists, "scheduler file")
        wait_until(lambda: json.loads(scheduler_file.read_text() or "{}").get("address"),
                   "scheduler address")
        self.address = json.loads(scheduler_file.read_text())["address"]
        self.workers = [self._start([
            "distributed.cli.dask_worker", self.address, "--nthreads", "1", "--no-nanny",
            "--host", "127.0.0.1", "--no-dashboard", "--local-directory", str(directory)], env)
            for _ in range(workers)]
        self.client = distributed.Client(self.address, timeout=WAIT_SECONDS)
        wait_until(lambda: len(self.client.scheduler_info()["workers"]) == workers, "workers")
        self.client.get_task_stream()  # the scheduler records tasks from here on

    def _start(self, module, env):
        process = subprocess.Popen([sys.executable, "-m", *module], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def cpu(self):
        """The CPU seconds of the scheduler, and of the workers together."""
        return (cpu_seconds(self.scheduler.pid), sum(cpu_seconds(w.pid) for w in self.workers))

    def close(self):
        self.client.close()
        for process in self.processes:
            os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes:
            process.wait(WAIT_SECONDS)


# The kinds of task, by a function that the task's key names: fused tasks name all of theirs.
KINDS = [("train_partition", "read, segment, train"), ("merge_partitions", "merge"),
         ("write_part", "encode, write"), ("read-block", "read again")]


def task_seconds(stream):
    """The seconds of compute by kind of task, and of transfers and deserialisation."""
    seconds = collections.Counter()
    for record in stream:
        key = record["key"][0] if isinstance(record["key"], tuple) else record["key"]
        for step in record["startstops"]:
            kind = step["action"]
            if kind == "compute":
                kind = next((k for part, k in KINDS if part in key), "other")
            seconds[kind] += step["stop"] - step["start"]
    return seconds


def run(args, workers, partitions, env, directory):
    """Runs the pipeline on a new cluster of `workers` workers; returns its measures."""
    cluster = Cluster(workers, directory, env)
    try:
        command = [sys.executable, "-m", "pyvexle_jobs.pipeline",
                   "--dict-dir", str(args.cppjieba_dir / "dict"),
                   "--corpus", str(args.corpus), "--output", str(Path(directory) / "out"),
                   "--scheduler", cluster.address, "--partitions", str(partitions)]
        cluster_cpu, client_cpu = cluster.cpu(), children_cpu_seconds()
        started = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        seconds = time.perf_counter() - started
        client_cpu = children_cpu_seconds() - client_cpu
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
        scheduler_cpu, workers_cpu = (b - a for a, b in zip(cluster_cpu, cluster.cpu()))
        peaks = [peak_resident_mib(w.pid) for w in cluster.workers]
        tasks = task_seconds(cluster.client.get_task_stream())
    finally:
        cluster.close()
    documents, partitions = map(int, SUMMARY.search(done.stdout).groups())
    return {"documents": documents, "partitions": partitions, "seconds": seconds,
            "client": client_cpu, "scheduler": scheduler_cpu,
            "workers_cpu": workers_cpu, "peaks": peaks, "tasks": tasks, "workers": workers}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--corpus", type=Path, required=True,
                        help="one document a line, such as the set-up's $POETRY_CORPUS")
    parser.add_argument("--cppjieba-dir", type=Path, required=True,
                        help="the cppjieba tree, for its dictionaries")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build",
                        help="where the module is built (default: build/)")
    parser.add_argument("--partitions", type=int, default=16, help="partitions (default: 16)")
    parser.add_argument("--pairs", type=int, default=2, help="pairs of runs (default: 2)")
    parser.add_argument("--memory", metavar="PARTITIONS",
                        type=lambda text: [int(n) for n in text.split(",")],
                        help="instead of the pairs, one run on 1 worker for each of these "
                        "partition counts (such as 2,4,8,16), with the worker's peak memory")
    args = parser.parse_args()

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(args.build_dir.resolve()),
                                                      str(ROOT / "python"),
                                                      env.get("PYTHONPATH")]))
    if args.memory:
        memory(args, env)
    else:
        scaling(args, env)


def memory(args, env):
    size = args.corpus.stat().st_size
    print(f"corpus: {args.corpus} ({size / 1e6:.1f} MB), 1 worker\n\n"
          "| partitions | MB per partition | seconds | peak MiB of the worker |\n|---|---|---|---|")
    with tempfile.TemporaryDirectory() as directory:
        for partitions in args.memory:
            r = run(args, 1, partitions, env, directory)
            print(f"| {r['partitions']} | {size / 1e6 / r['partitions']:.1f} | "
                  f"{r['seconds']:.1f} | {r['peaks'][0]:.0f} |", flush=True)


def scaling(args, env):
    print(f"corpus: {args.corpus} ({args.corpus.stat().st_size / 1e6:.1f} MB), at least "
          f"{args.partitions} partitions; load average before: {os.getloadavg()[0]:.2f}")
    print("| pair | workers | partitions | seconds | documents/s | CPU s: client | scheduler | "
          "workers | cores used | peak MiB per worker |\n|---|---|---|---|---|---|---|---|---|---|",
          flush=True)
    ratios, runs = [], []
    with tempfile.TemporaryDirectory() as directory:
        for pair in range(args.pairs):
            # The order alternates, so that a drift of the machine's load favours neither.
            rates = {}
            for workers in (1, 2) if pair % 2 == 0 else (2, 1):
                r = run(args, workers, args.partitions, env, directory)
                runs.append((pair, r))
                rates[workers] = r["documents"] / r["seconds"]
                cpu = r["client"] + r["scheduler"] + r["workers_cpu"]
                print(f"| {pair + 1} | {workers} | {r['partitions']} | {r['seconds']:.1f} | "
                      f"{rates[workers]:.0f} | {r['client']:.1f} | {r['scheduler']:.1f} | "
                      f"{r['workers_cpu']:.1f} | {cpu / r['seconds']:.2f} | "
                      f"{', '.join(f'{p:.0f}' for p in r['peaks'])} |", flush=True)
            ratios.append(rates[2] / rates[1])
    print(f"\n2 workers ÷ 1, per pair: {', '.join(f'{r:.2f}' for r in ratios)}; median "
          f"{statistics.median(ratios):.2f}; load average after: {os.getloadavg()[0]:.2f}")

    kinds = [k for _, k in KINDS] + ["other", "transfer", "deserialize"]
    print("\nWorker seconds by kind of task; idle is the workers' wall-clock seconds in no task.\n")
    print(f"| pair | workers | {' | '.join(kinds)} | idle |\n|---|---|{'---|' * (len(kinds) + 1)}")
    for pair, r in runs:
        busy = sum(r["tasks"][k] for k in kinds if k not in ("transfer", "deserialize"))
        cells = " | ".join(f"{r['tasks'][k]:.1f}" for k in kinds)
        idle = r["workers"] * r["seconds"] - busy
        print(f"| {pair + 1} | {r['workers']} | {cells} | {idle:.1f} |")


if __name__ == "__main__":
    main()
