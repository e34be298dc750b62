"""How the Dask example scales over worker processes: cppjieba's test novel repeated to at least
20 MB runs through examples/dask_pipeline.py (train, merge, encode, write) with 1 and with 2 worker
processes of Dask's process scheduler, in interleaved pairs. Prints the documents per second of
each run, timed from the command's start to its end, and the ratio of 2 workers to 1 in each pair;
and the CPU seconds of each run's processes, whose ratio to its wall-clock seconds tells how many
cores the run had on average.

Runs under the venv's Python 3.9 with the module of --build-dir."""
import argparse
import math
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PIPELINE = ROOT / "examples" / "dask_pipeline.py"
SUMMARY = re.compile(r"^(\d+) documents, \d+ tokens, (\d+) partitions;", re.MULTILINE)


def repeated_novel(novel, path, megabytes):
    """Writes the novel to path as many times as it takes to reach the size; returns the path."""
    text = Path(novel).read_bytes()
    text += b"" if text.endswith(b"\n") else b"\n"
    copies = math.ceil(megabytes * 1e6 / len(text))
    if not path.exists() or path.stat().st_size != copies * len(text):
        path.write_bytes(text * copies)
    return path


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(args, corpus, output, workers, env):
    """Runs the pipeline; returns its documents, its wall-clock seconds and the CPU seconds of its
    processes."""
    command = [sys.executable, str(PIPELINE), "--dict-dir", str(args.cppjieba_dir / "dict"),
               "--corpus", str(corpus), "--output", str(output), "--scheduler", "processes",
               "--workers", str(workers), "--partitions", str(args.partitions)]
    started, cpu = time.perf_counter(), cpu_seconds()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    seconds, cpu = time.perf_counter() - started, cpu_seconds() - cpu
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    documents, partitions = map(int, SUMMARY.search(done.stdout).groups())
    assert partitions >= args.partitions, done.stdout
    return documents, seconds, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cppjieba-dir", type=Path, required=True,
                        help="the cppjieba tree: dictionaries and the test novel")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build",
                        help="where the module is built (default: build/)")
    parser.add_argument("--megabytes", type=float, default=20, help="corpus size (default: 20)")
    parser.add_argument("--partitions", type=int, default=8, help="partitions (default: 8)")
    parser.add_argument("--pairs", type=int, default=3, help="pairs of runs (default: 3)")
    args = parser.parse_args()

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(args.build_dir), env.get("PYTHONPATH")]))
    (args.build_dir / "bench").mkdir(parents=True, exist_ok=True)
    corpus = repeated_novel(args.cppjieba_dir / "test" / "testdata" / "weicheng.utf8",
                            args.build_dir / "bench" / f"novel-{args.megabytes:g}MB.txt",
                            args.megabytes)
    print(f"corpus: {corpus} ({corpus.stat().st_size / 1e6:.1f} MB), {args.partitions} "
          f"partitions; load average before: {os.getloadavg()[0]:.2f}")
    print("| pair | workers | documents | seconds | documents/s | CPU seconds | cores used |\n"
          "|---|---|---|---|---|---|---|")
    ratios = []
    with tempfile.TemporaryDirectory() as output:
        for pair in range(args.pairs):
            # The order alternates, so that a drift of the machine's load favours neither.
            rates = {}
            for workers in (1, 2) if pair % 2 == 0 else (2, 1):
                documents, seconds, cpu = run(args, corpus, output, workers, env)
                rates[workers] = documents / seconds
                print(f"| {pair + 1} | {workers} | {documents:,} | {seconds:.1f} | "
                      f"{rates[workers]:.0f} | {cpu:.1f} | {cpu / seconds:.2f} |", flush=True)
            ratios.append(rates[2] / rates[1])
    print(f"2 workers ÷ 1, per pair: {', '.join(f'{r:.2f}' for r in ratios)}; median "
          f"{statistics.median(ratios):.2f}; load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
