"""Runs every benchmark and prints one table of figures and ratios, measured side by side.

Each section is one function that returns table rows, and adds its figures beside the peers' to
the README's table (one row per measure, one column per contender). Contenders run in long-lived
worker processes (pyvexle, the C++ driver, the PyPI peers in their venv, scikit-learn under the
system's Python) and take turns, round after round, so that the noise of the shared machine falls
on all of them alike; a figure is the median of its rounds, and the headline ratio is the median
of the rounds' ratios, each between two runs taken one right after the other, so that the
machine's drift over a section cancels out. The search section runs its contenders one after the
other instead, each a process of its own. Workers answer each request with a JSON object of named
figures.

BM25 runs on token lists of the shapes users hand over. Pipeline: lists as Jieba.cut returns them
(equal words of one call are one str), made afresh for each run, trained into a new model, then
encoded as documents and as queries (the same str objects again, their hashes now cached). Parsed
anew: every token a str of its own, never hashed, as read from a file. Size sweep: one document of
n distinct tokens, again and again, on a model that already holds it, with the minor page faults
per call. First use: one document of 30,000 distinct tokens into a new model. Beside the
pure-Python encoder stands the floor, building the same result dicts from ready keys and floats.

Segmentation, one call a line as a user's loop makes them: the novel on 1 and 2 threads, and on
one thread the short shapes, poem lines of about 200 bytes from the poetry corpus and queries of 2
to 8 characters from the novel. The C++ driver calls cppjieba's facade on the same lines: its
figures include decoding each line and copying its words into strings, as Jieba's include building
the list of str; Jieba's add the Python call itself, about 1 µs, which weighs most on queries.

The share of a segmentation call that holds the interpreter lock. The binding reads the sentence's
characters, releases the lock while it encodes them to UTF-8 (a str that is not ASCII), the
segmenter cuts the sentence into spans, and the first equal word of each word and the largest
character of each distinct word are found, then takes the lock back and builds the list of words.
The pyvexle worker times whole calls from Python, on copies of the sentence made for the run;
the C++ driver times the unlocked part alone, the same code with the same dictionaries on the
same sentence's characters. The share is 1 - unlocked ÷ whole call: the rest of a call (the call from
Python, conversion, list build and release, lock hand-over) runs one thread at a time. The scaling
that share allows on n threads, with a core for each, lies between Amdahl's law,
1 ÷ (share + (1 - share) ÷ n), where a thread's held part would overlap no other thread's work,
and the lock's capacity, min(n, 1 ÷ share), where the threads' held parts queue back to back while
the others segment; the measured 2-thread rows show where it lands, and what the machine adds
(memory bandwidth, shared caches).
The two processes have caches of their own, so the share is a close estimate, not an exact count.
"""
import argparse
import itertools
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent

import corpus

SYSTEM_PYTHON = "/usr/bin/python3"
SKLEARN_NOTE = ("scikit-learn computes something else (vocabulary, document frequencies, sparse "
                "matrices): a reference point only")
FLOOR_NOTE = ("the floor builds the same result dicts from ready keys and floats "
              "(dict(zip(keys, weights))): pyvexle ÷ floor shows how much is left")
FAULTS_NOTE = ("minor page faults of the process per call, pyvexle / the other, medians; the chart "
               "holds pyvexle's above those of the floor's dict")
# The rows that have an internal target which docs/benchmarks.md shows, as (measure, other is).
# The report that a run writes gives them after the README's table, in a table of their own.
HEADLINE = (
    ("Jieba.cut, novel, 1 thread (MB/s)", "C++ driver (cppjieba)"),
    ("Jieba.cut, poem lines of 180–220 bytes, 1 thread (thousand calls/s)",
     "C++ driver (cppjieba)"),
    ("Jieba.cut, queries of 2–8 characters, 1 thread (thousand calls/s)",
     "C++ driver (cppjieba)"),
    ("Jieba.cut, novel, 2 threads ÷ 1 thread", "C++ driver (cppjieba), 2 ÷ 1 threads"),
    ("novel str, pipeline: train into a new model (Mtok/s)", "pure Python"),
    ("novel str, pipeline: encode_document (Mtok/s)", "pure Python"),
    ("novel str, pipeline: encode_query, 8 tokens (Mtok/s)", "pure Python"),
    ("synthetic str: RSS of trained statistics (bytes per distinct token)", "pure-Python Counter"),
    ("model file of 1,000,000 tokens: dump (MB/s)", "Python json.dump"),
    ("model file of 1,000,000 tokens: load, file read included (MB/s)", "Python json.load"),
    ("search: query latency, median (ms)", "SQLite FTS5 bm25()"),
    ("search: query latency, 95th percentile (ms)", "SQLite FTS5 bm25()"),
)


STARTED = time.perf_counter()


def log(message):
    print(f"==> {time.perf_counter() - STARTED:5.0f} s  {message}", file=sys.stderr, flush=True)


class Worker:
    """A benchmark process that answers one line of JSON, an object of named figures, for each
    request line."""

    def __init__(self, name, command, env=None):
        self.name = name
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)

    def send(self, *request):
        self.process.stdin.write(" ".join(map(str, request)) + "\n")
        self.process.stdin.flush()

    def receive(self):
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError(f"{self.name} stopped (exit status {self.process.wait()})")
        return json.loads(answer)

    def ask(self, *request):
        self.send(*request)
        return self.receive()

    def pin(self, cpus):
        """Keeps the worker's main thread, and so the threads it starts, to these CPUs."""
        os.sched_setaffinity(self.process.pid, cpus)

    def ask_on(self, cpus, *request):
        self.pin(cpus)
        return self.ask(*request)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def run_fresh(command, env=None):
    """Runs a command that measures itself in a fresh process: its answer of named figures."""
    output = subprocess.run(command, stdout=subprocess.PIPE, text=True, env=env, check=True).stdout
    return json.loads(output)


@dataclass
class Contender:
    label: str
    measure: object  # a function of no argument: the worker's answer, a dict of named figures
    rounds: int = None  # fewer rounds than the others, for a slow reference


def interleave(contenders, rounds, warm_up=False):
    """Runs the contenders in turn, A B C A B C ...: each label's list of answers. A warm-up round
    runs first and is not counted, when asked for."""
    for contender in contenders if warm_up else ():
        contender.measure()
    answers = {c.label: [] for c in contenders}
    for round_number in range(rounds):
        for contender in contenders:
            if contender.rounds is None or round_number < contender.rounds:
                answers[contender.label].append(contender.measure())
    return answers


def rates(answers, units, unit=1.0):
    """The figure `units` per second (the figure "seconds") of each round, in unit."""
    return [a[units] / a["seconds"] / unit for a in answers]


def median_rate(answers, units, unit=1.0):
    return statistics.median(rates(answers, units, unit))


def median_of(answers, name):
    return statistics.median(a[name] for a in answers)


def faults_per_call(answers):
    return median_of(answers, "faults") / answers[0]["calls"]


@dataclass
class Row:
    """One line of the table. The target applies to the ratio ours ÷ theirs, or, for an absolute
    row, to ours itself. ours and theirs are figures, or the figures of the rounds (lists): the row
    then shows their medians, and its ratio is the median of the rounds' ratios. floor is the rate
    of building the same dicts from ready keys and floats, and faults the minor page faults per call
    of pyvexle and of the other."""
    measure: str
    ours: object
    theirs: object = None
    other: str = ""
    target: tuple = None  # (">=" or "<=", bound)
    absolute: bool = False
    floor: float = None
    faults: tuple = None
    table: bool = True  # printed in the table
    paired: float = None  # the median of the rounds' ratios, when given the rounds

    def __post_init__(self):
        if isinstance(self.ours, list) and isinstance(self.theirs, list):
            self.paired = statistics.median(o / t for o, t in zip(self.ours, self.theirs))
        if isinstance(self.ours, list):
            self.ours = statistics.median(self.ours)
        if isinstance(self.theirs, list):
            self.theirs = statistics.median(self.theirs)

    @property
    def ratio(self):
        if self.paired is not None:
            return self.paired
        return None if self.theirs is None else self.ours / self.theirs

    @property
    def value(self):
        """What the target applies to."""
        return self.ours if self.absolute else self.ratio

    def met(self):
        if self.target is None:
            return ""
        sign, bound = self.target
        return "yes" if (self.value >= bound if sign == ">=" else self.value <= bound) else "NO"


def write_report(rows, compared, footer, args):
    """The README's table, one column per contender, then the rows that have an internal target,
    every row, and the notes under them."""
    headline = [row for row in rows if (row.measure, row.other) in HEADLINE]
    machine = f"{platform.node()}, {cpu_model()}, CPUs {sorted(ALL_CPUS)}"
    lines = ["# Benchmark results", "",
             f"Written by `./scripts/bench.sh` on {time.strftime('%Y-%m-%d')} on {machine}: "
             f"sections {args.sections.replace(',', ', ')}; synthetic documents: "
             f"{args.synthetic_documents}; poems searched: {args.search_documents}. What each row "
             "measures, and how: [docs/benchmarks.md](../docs/benchmarks.md).",
             "", "## pyvexle beside its peers", "", compared.table(), "",
             "## Headline rows with internal targets", "", table(headline), "",
             "## Every row", "", table(rows), "", *footer]
    Path(args.report).write_text("\n".join(lines) + "\n", encoding="utf-8")


def write_differences(differences, path):
    """Every line that a peer given cppjieba's files cut otherwise than pyvexle."""
    lines = ["# Lines that a peer, given those of cppjieba's files that it can load, cut otherwise",
             "", f"{len(differences):,} lines, written by `./scripts/bench.sh` on "
             f"{time.strftime('%Y-%m-%d')}.", ""]
    for peer, method, what, line, ours, theirs in differences:
        lines += [f"- {peer}, {method}, {what}: `{line}`", f"  - pyvexle: {' / '.join(ours)}",
                  f"  - {peer}: {' / '.join(theirs)}"]
    Path(path).write_text("\n".join(lines) + "\n", encoding="utf-8")


def cpu_model():
    with open("/proc/cpuinfo", encoding="utf-8") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.machine()


def figure(value):
    if value is None:
        return ""
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:,.0f}"


def table(rows):
    header = ["measure", "pyvexle", "other", "other is", "ratio", "target", "met",
              "÷ floor ²", "minor faults per call ³"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        if not row.table:
            continue
        target = target_text(row.target)
        floor = "" if row.floor is None else f"{row.ours / row.floor:.3g}"
        faults = "" if row.faults is None else " / ".join(f"{f:.3g}" for f in row.faults)
        cells = [row.measure, figure(row.ours), figure(row.theirs), row.other,
                 figure(row.ratio), target, row.met(), floor, faults]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


class Comparison:
    """The README's table: one row per measure, one column per contender. A cell holds the figures
    of the contender's rounds (its median and their range are shown), one figure, or a note, such
    as why a peer was not measured. A measure may have a target for pyvexle ÷ the best peer."""

    def __init__(self):
        self.measures = {}

    def add(self, measure, contender, figures, better="higher", target=None):
        entry = self.measures.setdefault(measure, {"better": better, "target": target,
                                                   "cells": {}})
        entry["cells"][contender] = figures

    @staticmethod
    def median(cell):
        if isinstance(cell, list):
            return statistics.median(cell)
        return cell if isinstance(cell, (int, float)) else None

    def best_peer(self, measure):
        """The peer (not pyvexle) with the best median figure of the measure, and that figure."""
        entry = self.measures[measure]
        figures = [(self.median(cell), contender) for contender, cell in entry["cells"].items()
                   if contender != "pyvexle" and self.median(cell) is not None]
        if not figures:
            return None, None
        figure_, contender = (max if entry["better"] == "higher" else min)(figures)
        return contender, figure_

    def ratio(self, measure):
        """pyvexle's median ÷ the best peer's, or None."""
        ours = self.median(self.measures[measure]["cells"].get("pyvexle"))
        _, theirs = self.best_peer(measure)
        return None if ours is None or not theirs else ours / theirs

    def table(self):
        """Markdown: a column for each contender that any measure has, in CONTENDERS' order, then
        the best peer, pyvexle ÷ it, and the target of that ratio."""
        present = {contender for entry in self.measures.values() for contender in entry["cells"]}
        columns = [c for c in CONTENDERS if c in present]
        header = ["measure", *columns, "best peer", "pyvexle ÷ best peer", "target"]
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        for measure, entry in self.measures.items():
            best, _ = self.best_peer(measure)
            target = entry["target"]
            cells = [measure, *(cell_text(entry["cells"].get(c)) for c in columns), best or "",
                     figure(self.ratio(measure)), target_text(target)]
            lines.append("| " + " | ".join(cells) + " |")
        return "\n".join(lines)

    def chart_results(self):
        """The measures as bench/chart.py draws them: pyvexle ÷ the best peer."""
        results = []
        for measure, entry in self.measures.items():
            ratio = self.ratio(measure)
            if ratio is None or ratio <= 0:
                continue
            best, _ = self.best_peer(measure)
            result = {"name": f"{measure} vs {best}", "ratio": ratio, "better": entry["better"]}
            if entry["target"] is not None:
                result["target"] = entry["target"][1]
            results.append(result)
        return results


def target_text(target):
    """A target (">=" or "<=", bound) as the tables show it."""
    return "" if target is None else f"{'≥' if target[0] == '>=' else '≤'} {target[1]}"


def cell_text(cell):
    """A cell of the README's table: the median of the rounds with their range, a figure, a note."""
    if cell is None:
        return ""
    if isinstance(cell, list):
        if len(cell) == 1 or min(cell) == max(cell):
            return figure(cell[0])
        return f"{figure(statistics.median(cell))} ({figure(min(cell))}–{figure(max(cell))})"
    if isinstance(cell, (int, float)):
        return figure(cell)
    return cell.replace("|", "\\|")


# The search measures of the README's table, for a number of documents.
SEARCH_MEASURES = {
    "index": "search, {:,} poems: index time (s)",
    "peak": "search, {:,} poems: peak memory of the indexing processes (MiB)",
    "p50": "search, {:,} poems: query latency, median, one CPU (ms)",
    "p95": "search, {:,} poems: query latency, 95th percentile, one CPU (ms)",
    "serving": "search, {:,} poems: memory while serving queries (MiB)",
    "overlap": "search, {:,} poems: top-10 lists, share in common with pyvexle's (%)",
}
# rank_bm25 scores every document for each query in Python: it answers on the first poems only.
RANK_BM25_DOCUMENTS = 20_000
# Why each peer's top-10 lists differ from ours, whose query weights are idf(t) ÷ Σ idf with
# idf(t) = ln((N + 1) ÷ (c(t) + 0.5)) over c(t), the occurrences of t in the corpus, and whose
# document weights are tf ÷ (K + tf), k1 = 1.2 (docs/weights.md).
VARIANT_NOTES = {
    "bm25s": "bm25s at its defaults (method \"lucene\", k1 = 1.5, b = 0.75, numpy backend): idf "
             "ln(1 + (N - n + 0.5) ÷ (n + 0.5)) over n, the documents that hold a word, and tf ÷ "
             "(K + tf) with its larger k1; its queries' time goes to numpy's argpartition over "
             "every document's score",
    "rank_bm25": "rank_bm25's BM25Okapi at its defaults (k1 = 1.5, b = 0.75): idf ln((N - n + "
                 "0.5) ÷ (n + 0.5)) over documents, a negative one replaced by 0.25 times the mean "
                 "idf, and the k1 + 1 factor; it scores every document in Python for each query "
                 f"word, so it answers on the first {RANK_BM25_DOCUMENTS:,} poems, beside our "
                 "tool indexing those alone",
}
# The search measures on which pyvexle must be no slower than the fastest peer.
SEARCH_TARGETS = ("index", "p50", "p95")


def top_overlap(ours, theirs):
    """The mean share of two lists of top lists in common, each pair over the longer list; pairs
    where both are empty are left out."""
    shares = [len(set(a) & set(b)) / max(len(a), len(b)) for a, b in zip(ours, theirs) if a or b]
    return sum(shares) / len(shares) if shares else 0.0


def process_tree_rss(pid):
    """The resident bytes of a process and all its descendants, 0 once it is gone."""
    total = 0
    try:
        with open(f"/proc/{pid}/statm") as statm:
            total += int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE")
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                total += sum(process_tree_rss(int(child)) for child in children.read().split())
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


def peak_of_tree(command, env, interval=0.02):
    """Runs the command: its seconds, and the peak of the summed resident memory of it and its
    worker processes, sampled every interval."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        peak = max(peak, process_tree_rss(process.pid))
        time.sleep(interval)
    if process.returncode:
        raise subprocess.CalledProcessError(process.returncode, command)
    return time.perf_counter() - started, peak


def our_queries(python, db, texts, cpu, env):
    """pyvexle-search query of the texts on one CPU: its latencies as it times them (to
    0.1 ms), the ids of each top-10 list, and its peak resident memory."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(["taskset", "-c", cpu, python,
                                    "-m", "pyvexle_jobs.search", "query", "--db",
                                    str(db), "--queries", str(texts), "--times"],
                                   env=env, stdout=out, stderr=err, text=True)
        # Reaped here, not by Popen, for the resource usage of this one child.
        _, status, usage = os.wait4(process.pid, 0)
        out.seek(0)
        err.seek(0)
        out, err = out.read(), err.read()
    if status:
        raise RuntimeError(f"sqlite_search.py query failed: {err}")
    top = []
    for line in out.splitlines():
        if line.startswith("# "):
            top.append([])
        elif line:
            top[-1].append(int(line.split("\t")[1]))
    latencies = [float(m) / 1e3 for m in re.findall(r"found in ([0-9.]+) ms", err)]
    return {"latencies": latencies, "top": top, "serving_bytes": usage.ru_maxrss * 1024}


def lock_scaling(held_share, threads):
    """The speed-up on `threads` threads of calls that hold one lock for held_share of their time,
    as (least, most): Amdahl's law, as if a thread's held part overlapped no other thread's work,
    and what the lock can serve when it is never idle, 1 ÷ held_share, or the threads' count."""
    least = 1.0 / (held_share + (1.0 - held_share) / threads)
    most = threads if held_share * threads <= 1.0 else 1.0 / held_share
    return least, most


SENTENCES = {"line": "a novel line", "long": "the novel's longest line"}
# The shapes of segmentation, one call a line: what they are, the unit of their figures and its
# scale, and the target against the driver.
SHAPES = {
    "novel": ("novel", "MB/s", 1e6, 1.5),
    "poem-lines": ("poem lines of {}–{} bytes".format(*corpus.POEM_LINE_BYTES),
                   "thousand calls/s", 1e3, 1.5),
    "queries": ("queries of {}–{} characters".format(*corpus.QUERY_CHARACTERS),
                "thousand calls/s", 1e3, 1.2),
}
UNITS = {"MB/s": "bytes", "thousand calls/s": "calls"}
DRIVER = "C++ driver (cppjieba)"
# The PyPI peers, in the order of the README's columns (bench/bench_peers.py runs them), and the
# segmenters measured on 2 threads: all but pure-Python jieba, which cannot release the lock.
SEGMENTERS = ("jieba", "jieba_fast", "rjieba", "cppjieba-py-dat", "cppjieba-py")
# The files of cppjieba's five that each segmenter can be given (bench/bench_peers.py loads them).
CPPJIEBA_FILES = {"jieba": "the main and user dictionaries",
                  "jieba_fast": "the main and user dictionaries", "rjieba": "the main dictionary",
                  "cppjieba-py-dat": "the user dictionary, idf and stop words",
                  "cppjieba-py": "all five files"}
THREADED_SEGMENTERS = ("jieba_fast", "rjieba", "cppjieba-py-dat", "cppjieba-py")
BM25_PEERS = ("bm25s", "rank_bm25")
PEERS = SEGMENTERS + BM25_PEERS
FTS5 = "SQLite FTS5"
CONTENDERS = ("pyvexle", DRIVER) + PEERS + (FTS5,)


def locked_releases(lock):
    """The version of each project that a lock file pins, by canonical name."""
    pins = re.findall(r"^([A-Za-z0-9][A-Za-z0-9._-]*)==([^ \\]+)", Path(lock).read_text("utf-8"),
                      re.M)
    return {canonical(name): version for name, version in pins}


def canonical(name):
    """A project's name as its installer writes it (PEP 503)."""
    return re.sub(r"[-_.]+", "-", name).lower()


BM25_OPS = {"train": "train", "encode_document": "encode_document",
            "encode_query": "encode_query, 8 tokens"}
PIPELINE_OPS = {"train": "train into a new model", "encode_document": "encode_document",
                "encode_query": "encode_query, whole document",
                "encode_query_8": "encode_query, 8 tokens"}
# The CPUs of this process, and the one CPU that the compared runs share (all runs but the 2-thread
# segmentation ones). The two CPUs of the benchmark machine differ in speed by up to 15%, and the
# scheduler gave them out unevenly: runs of the same code put Jieba.cut 1-thread between 0.83 and
# 1.04 of the driver, and between 0.94 and 0.98 with both on one CPU.
ALL_CPUS = os.sched_getaffinity(0)
ONE_CPU = {min(ALL_CPUS)}
SWEEP_SIZES = (10, 100, 1_000, 3_000, 10_000, 30_000, 100_000)
SWEEP_OPS = ("train", "encode_document", "encode_query")
FAULT_TARGET = ("<=", 1)


class Suite:
    def __init__(self, args):
        self.args = args
        self.build_dir = Path(args.build_dir).resolve()
        self.token_dir = self.build_dir / "bench"
        cppjieba = Path(args.cppjieba_dir)
        self.dict_dir = cppjieba / "dict"
        self.novel = cppjieba / "test" / "testdata" / "weicheng.utf8"
        # The module of the build, the jobs' package of the source tree, and the pure-Python encoder
        # of the tests, which the pyvexle worker compares with.
        self.module_env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [str(self.build_dir), str(BENCH_DIR.parent / "python"),
             str(BENCH_DIR.parent / "tests" / "python")]))
        self.pyvexle_command = [args.venv_python, str(BENCH_DIR / "bench_pyvexle.py"),
                                "--dict-dir", str(self.dict_dir), "--novel", str(self.novel),
                                "--token-dir", str(self.token_dir)]
        self.driver_command = [str(self.build_dir / "jieba_driver")]
        bench_venv = Path(args.bench_venv)
        self.peers_command = [str(bench_venv / "bin" / "python"), str(BENCH_DIR / "bench_peers.py"),
                              "--novel", str(self.novel), "--token-dir", str(self.token_dir),
                              "--dict-dir", str(self.dict_dir)]
        self.install_errors = bench_venv / "install-errors"
        self.compared = Comparison()
        self.differences = []
        self.notes = []

    def prepare(self):
        log("token corpora")
        subprocess.run([self.args.venv_python, str(BENCH_DIR / "corpus.py"), "novel", "--out-dir",
                        str(self.token_dir), "--dict-dir", str(self.dict_dir), "--novel",
                        str(self.novel)], env=self.module_env, check=True)
        subprocess.run([SYSTEM_PYTHON, str(BENCH_DIR / "corpus.py"), "synthetic", "--out-dir",
                        str(self.token_dir)], check=True)
        subprocess.run([SYSTEM_PYTHON, str(BENCH_DIR / "corpus.py"), "shapes", "--out-dir",
                        str(self.token_dir), "--novel", str(self.novel), "--poetry",
                        self.args.poetry_corpus], check=True)
        self.pyvexle = Worker("pyvexle worker", self.pyvexle_command + ["serve"], self.module_env)
        self.driver = Worker("jieba_driver", self.driver_command + [
            str(self.dict_dir), str(self.novel),
            *(str(corpus.shape_file(self.token_dir, shape)) for shape in corpus.SHAPES)])
        self.sklearn = Worker("scikit-learn worker", [SYSTEM_PYTHON,
                                                      str(BENCH_DIR / "bench_sklearn.py"),
                                                      "--token-dir", str(self.token_dir)])
        self.pyvexle.ask("words")
        self.peers = Worker("peers worker", self.peers_command + ["serve"])
        status = self.peers.ask("status")
        self.failed = {**status["segmenters"], **status["bm25"]}
        # A peer that did not install says why in its install error, not in its failed import.
        for error in sorted(self.install_errors.glob("*.txt")):
            names = [peer for peer in PEERS if canonical(peer) == error.stem]
            for peer in names:
                self.failed[peer] = "did not install: " + error.read_text("utf-8").strip()
        for peer, error in self.failed.items():
            self.notes.append(f"{peer}: not measured, {error}")
        releases = locked_releases(self.args.bench_lock)
        measure = "release (PyPI peers: requirements/bench.txt)"
        self.compared.add(measure, "pyvexle", "this tree")
        self.compared.add(measure, DRIVER, "this tree, on cppjieba")
        for peer in PEERS:
            release = releases.get(canonical(peer), "not in the lock")
            self.compared.add(measure, peer, release if peer not in self.failed else
                              f"{release}, not measured: {self.failed[peer].split(':')[0]} "
                              "(the notes give the error's first line)")
        # BM25 and its pure-Python peer take turns in this worker: on one CPU, not on whichever
        # the scheduler hands it for each run.
        self.pyvexle.pin(ONE_CPU)

    def close(self):
        for worker in (self.pyvexle, self.driver, self.sklearn, self.peers):
            worker.close()

    def segmentation_rounds(self):
        """The segmentation rows move most from run to run (two processes, two threads): they take
        twice the rounds."""
        return 2 * self.args.rounds

    def segmentation(self):
        """Jieba.cut and cut_for_search beside the C++ driver and the PyPI segmenters: on the novel
        on 1 and 2 threads (the peers that may release the interpreter lock), and on the short
        shapes on 1 thread; then each peer's agreement with pyvexle's words."""
        rows = []
        passes = self.args.passes
        peers = [peer for peer in SEGMENTERS if peer not in self.failed]
        for method in ("cut", "cut_for_search"):
            log(f"segmentation: {method}")
            contenders = [Contender(f"{worker.name} 2", lambda worker=worker: worker.ask_on(
                ALL_CPUS, method, "novel", 2, passes)) for worker in (self.pyvexle, self.driver)]
            contenders += [Contender(f"{peer} 2", lambda peer=peer: self.peers.ask_on(
                ALL_CPUS, method, peer, "novel", 2, passes)) for peer in peers
                if peer in THREADED_SEGMENTERS]
            for shape in SHAPES:
                contenders += [Contender(f"{worker.name} {shape}",
                                         lambda worker=worker, shape=shape: worker.ask_on(
                                             ONE_CPU, method, shape, 1, passes))
                               for worker in (self.pyvexle, self.driver)]
                contenders += [Contender(f"{peer} {shape}", lambda peer=peer, shape=shape:
                                         self.peers.ask_on(ONE_CPU, method, peer, shape, 1, passes))
                               for peer in peers]
            answers = interleave(contenders, self.segmentation_rounds(), warm_up=True)
            self.pyvexle.pin(ONE_CPU)
            for what in ("2", *SHAPES):
                ours, theirs = f"{self.pyvexle.name} {what}", f"{self.driver.name} {what}"
                ours, theirs = answers[ours][0]["words"], answers[theirs][0]["words"]
                if ours != theirs:
                    raise AssertionError(f"{method} on {what}: pyvexle cut {ours} words, the "
                                         f"driver {theirs}")
            labels = {"pyvexle": self.pyvexle.name, DRIVER: self.driver.name,
                      **{peer: peer for peer in peers}}
            for shape, (what, unit, scale, target) in SHAPES.items():
                measure = f"Jieba.{method}, {what}, 1 thread ({unit})"
                figures = {contender: rates(answers[f"{label} {shape}"], UNITS[unit], scale)
                           for contender, label in labels.items()}
                for contender, values in figures.items():
                    self.compared.add(measure, contender, values, target=(">=", 2))
                rows.append(Row(measure, figures["pyvexle"], figures[DRIVER], DRIVER,
                                (">=", target)))
                rows += [Row(measure, figures["pyvexle"], figures[peer], peer) for peer in peers]
            one = {contender: rates(answers[f"{label} novel"], "bytes", 1e6)
                   for contender, label in labels.items()}
            two = {contender: rates(answers[f"{label} 2"], "bytes", 1e6)
                   for contender, label in labels.items()
                   if contender not in peers or contender in THREADED_SEGMENTERS}
            scaling = {name: [b / a for a, b in zip(one[name], two[name])] for name in two}
            measure = f"Jieba.{method}, novel, 2 threads ÷ 1 thread"
            for contender, values in scaling.items():
                self.compared.add(measure, contender, values)
            rows.append(Row(measure, scaling["pyvexle"], scaling[DRIVER],
                            f"{DRIVER}, 2 ÷ 1 threads", (">=", 0.9)))
            rows += [Row(measure, scaling["pyvexle"], scaling[peer], f"{peer}, 2 ÷ 1 threads")
                     for peer in peers if peer in scaling]
            self.agreement(method, peers)
        return rows

    def agreement(self, method, peers):
        """The share of lines on which each peer's words equal pyvexle's, with its own dictionary
        and with those of cppjieba's files that it can load, shown as one cell "own / cppjieba's";
        the lines that differ with cppjieba's files go to the list of differences."""
        log(f"segmentation: {method}, agreement of the peers with pyvexle")
        for shape, (what, *_) in SHAPES.items():
            measure = (f"Jieba.{method}, {what}: lines cut as pyvexle cuts them, with the peer's own "
                       "dictionary / with cppjieba's files that it can load (%)")
            self.compared.add(measure, "pyvexle", "100 / 100")
            for peer in peers:
                shares = []
                for dictionaries in ("own", "cppjieba"):
                    answer = self.peers.ask("agree", peer, method, shape, dictionaries)
                    if "error" in answer:
                        shares.append(answer["error"])
                        continue
                    shares.append(figure(100 * answer["equal"] / answer["lines"]))
                    if dictionaries == "cppjieba":
                        self.differences += [(peer, method, what, *line)
                                             for line in answer["differing"]]
                        self.notes.append(
                            f"{peer} {method}, {what}, given {CPPJIEBA_FILES[peer]} of cppjieba: "
                            f"{len(answer['differing']):,} of {answer['lines']:,} lines cut "
                            "otherwise than pyvexle (listed in build/bench/differences.md)")
                self.compared.add(measure, peer, " / ".join(shares))

    def lock_share(self):
        """The share of a segmentation call that holds the interpreter lock, and the scaling it
        predicts: see this module's docstring."""
        rows = []
        sentences = corpus.sentences(corpus.novel_lines(self.novel))
        for method in ("cut", "cut_for_search"):
            for sentence, what in SENTENCES.items():
                log(f"segmentation: {method} on {what}, the share that holds the lock")
                size = len(sentences[sentence].encode())
                calls = max(5, 5_000_000 // size)
                answers = interleave([
                    Contender("pyvexle", lambda: self.pyvexle.ask_on(ONE_CPU, "calls", method,
                                                                     sentence, calls)),
                    Contender("unlocked", lambda: self.driver.ask_on(ONE_CPU, "unlocked", method,
                                                                     sentence, calls)),
                ], self.segmentation_rounds(), warm_up=True)
                if answers["pyvexle"][0]["words"] != answers["unlocked"][0]["words"]:
                    raise AssertionError(f"{method} on {what}: the driver's segmenter cut "
                                         "other words")
                micro = 1e-6
                call = [1 / rate for rate in rates(answers["pyvexle"], "calls", 1 / micro)]
                unlocked = [1 / rate for rate in rates(answers["unlocked"], "calls", 1 / micro)]
                row = Row(f"Jieba.{method}, {what} ({size:,} bytes): µs per call", call,
                          unlocked, "its part without the lock (C++ driver, same segmenter)")
                rows.append(row)
                share = 1.0 - 1.0 / row.ratio
                # A whole call timed faster than its unlocked part is noise of the shared machine.
                held = (f"{100 * share:.2g}%" if share >= 0 else
                        f"about 0% (measured {100 * share:.2g}%: within the noise)")
                scaling = ", ".join("{:.3g}–{:.3g}× on {}".format(*lock_scaling(max(share, 0.0), n),
                                                                  n) for n in (2, 8, 32))
                self.notes.append(f"Jieba.{method} on {what} holds the interpreter lock for {held} "
                                  f"of a call, which allows {scaling} threads (from Amdahl's law "
                                  "to the lock's capacity; given as many cores)")
        return rows

    def construction(self):
        """A Jieba built in a fresh process beside the driver's cppjieba::Jieba and each peer (the
        peers' import and first call included, as some load their dictionary then)."""
        log("segmenter construction")
        contenders = [
            Contender("pyvexle", lambda: run_fresh(self.pyvexle_command + ["construct"],
                                                   self.module_env)),
            Contender(DRIVER, lambda: run_fresh(self.driver_command + ["--construct",
                                                                       str(self.dict_dir)])),
        ]
        contenders += [Contender(peer, lambda peer=peer: run_fresh(
            self.peers_command + ["construct", peer, "own"])) for peer in SEGMENTERS
            if peer not in self.failed]
        answers = interleave(contenders, self.args.rounds)
        mib = 2**20
        seconds = {name: [a["seconds"] for a in runs] for name, runs in answers.items()}
        growth = {name: [a["rss_growth_bytes"] / mib for a in runs]
                  for name, runs in answers.items()}
        for name in answers:
            self.compared.add("segmenter construction (s)", name, seconds[name], "lower")
            self.compared.add("segmenter construction, RSS growth (MiB)", name, growth[name],
                              "lower")
        return [
            Row("Jieba construction (s)", seconds["pyvexle"], seconds[DRIVER], DRIVER,
                ("<=", 1.2)),
            Row("Jieba construction, RSS growth (MiB)", statistics.median(growth["pyvexle"]),
                statistics.median(growth[DRIVER]), DRIVER, ("<=", 1.2)),
        ]

    def encoding(self, name, kind, rounds, sklearn_train_rounds=None):
        """BM25 on one corpus in both shapes (pipeline, parsed anew) beside the pure-Python encoder,
        the floor and, parsed anew, scikit-learn, in tokens per second."""
        log(f"BM25 on the {name} corpus, {kind} tokens")
        limit = self.args.synthetic_documents if name == "synthetic" else "all"
        for worker in (self.pyvexle, self.sklearn):
            worker.send("load", name, kind, limit)
        loaded = self.pyvexle.receive()
        self.sklearn.receive()
        self.notes.append(f"{name} corpus: {loaded['documents']:,} documents, "
                          f"{loaded['tokens']:,} tokens")
        rows = self.pipeline(name, kind, rounds) + self.parsed(name, kind, rounds,
                                                               sklearn_train_rounds)
        if kind == "str":
            rows += self.index_build(name, loaded, rounds)
        return rows

    def index_build(self, name, loaded, rounds):
        """Each BM25 peer's index of the corpus's token lists beside pyvexle's train and
        encode_document of every document, on one CPU, in tokens per second."""
        log(f"BM25 on the {name} corpus: index of the peers")
        peers = [peer for peer in BM25_PEERS if peer not in self.failed]
        self.peers.ask("load", name, "str", loaded["documents"])
        self.peers.pin(ONE_CPU)
        answers = interleave([Contender("pyvexle", lambda: self.pyvexle.ask("index"))] + [
            Contender(peer, lambda peer=peer: self.peers.ask("index", peer)) for peer in peers],
            rounds, warm_up=True)
        self.peers.pin(ALL_CPUS)
        measure = (f"{name} corpus, index from token lists: train + encode_document, or the peer's "
                   "index (Mtok/s)")
        figures = {contender: rates(runs, "tokens", 1e6) for contender, runs in answers.items()}
        for contender, values in figures.items():
            self.compared.add(measure, contender, values)
        return [Row(measure, figures["pyvexle"], figures[peer], peer) for peer in peers]

    def pipeline(self, name, kind, rounds):
        log(f"BM25 on the {name} corpus, {kind} tokens: pipeline")
        answers = interleave([Contender(impl, lambda impl=impl: self.pyvexle.ask("pipeline", impl))
                              for impl in ("native", "python", "floor")], rounds)
        rows = []
        for op, what in PIPELINE_OPS.items():
            ours = rates([a[op] for a in answers["native"]], "tokens", 1e6)
            floor = (median_rate([a[op] for a in answers["floor"]], "tokens", 1e6)
                     if op != "train" else None)
            rows.append(Row(f"{name} {kind}, pipeline: {what} (Mtok/s)", ours,
                            rates([a[op] for a in answers["python"]], "tokens", 1e6),
                            "pure Python", (">=", 3), floor=floor))
        return rows

    def parsed(self, name, kind, rounds, sklearn_train_rounds):
        log(f"BM25 on the {name} corpus, {kind} tokens: parsed anew")
        contenders = []
        for op in BM25_OPS:
            contenders += [
                Contender(f"{op} native",
                          lambda op=op: self.pyvexle.ask("parsed", op, "native", "new")),
                Contender(f"{op} python",
                          lambda op=op: self.pyvexle.ask("parsed", op, "python", "same")),
                Contender(f"{op} sklearn", lambda op=op: self.sklearn.ask(op, "sklearn"),
                          sklearn_train_rounds if op == "train" else None),
            ]
            if op != "train":
                contenders.append(Contender(f"{op} floor", lambda op=op: self.pyvexle.ask(
                    "parsed", op, "floor", "-")))
        answers = interleave(contenders, rounds)
        sklearn_ops = {"train": "TfidfVectorizer.fit", "encode_document": "CountVectorizer.transform",
                       "encode_query": "TfidfVectorizer.transform"}
        rows = []
        for op, what in BM25_OPS.items():
            ours = rates(answers[f"{op} native"], "tokens", 1e6)
            floor = (median_rate(answers[f"{op} floor"], "tokens", 1e6)
                     if op != "train" else None)
            target = 5 if op == "train" and name == "synthetic" else 3
            measure = f"{name} {kind}, parsed anew: {what} (Mtok/s)"
            rows += [
                Row(measure, ours, rates(answers[f"{op} python"], "tokens", 1e6),
                    "pure Python", (">=", target), floor=floor),
                Row(measure, ours, rates(answers[f"{op} sklearn"], "tokens", 1e6),
                    f"scikit-learn {sklearn_ops[op]} ¹"),
            ]
        return rows

    def sweep(self):
        """One document of n distinct tokens on encoders that already hold them, for each n, and
        one of 30,000 into a new encoder."""
        rows = []
        for kind in ("str", "int"):
            sized = []
            for size in SWEEP_SIZES:
                log(f"BM25 size sweep: {kind}, n = {size:,}")
                self.pyvexle.ask("sweep_prepare", kind, size)
                contenders = [Contender(f"{op} {impl}", lambda op=op, impl=impl:
                                        self.pyvexle.ask("sweep", op, impl))
                              for op in SWEEP_OPS for impl in ("native", "python", "floor")
                              if not (op == "train" and impl == "floor")]
                answers = interleave(contenders, self.args.rounds, warm_up=True)
                for op in SWEEP_OPS:
                    native, python = answers[f"{op} native"], answers[f"{op} python"]
                    floor = answers.get(f"{op} floor")
                    excess = max(0.0, faults_per_call(native)
                                 - (faults_per_call(floor) if floor else 0.0))
                    row = Row(f"size sweep {kind}, n = {size:,}: {op} (Mtok/s)",
                              rates(native, "tokens", 1e6),
                              rates(python, "tokens", 1e6), "pure Python", (">=", 2.5),
                              floor=median_rate(floor, "tokens", 1e6) if floor else None,
                              faults=(faults_per_call(native), faults_per_call(python)))
                    rows.append(row)
                    sized.append((op, size, row, excess))
            # The chart shows, for each operation, the size with the lowest ratio, and the most
            # page faults per call above the floor's (its dict's own) at any size.
            for op in SWEEP_OPS:
                of_op = [(size, row, excess) for o, size, row, excess in sized if o == op]
                size, row, _ = min(of_op, key=lambda item: item[1].ratio)
                rows.append(Row(f"size sweep {kind}: {op}, lowest of n = 10 … 100,000 "
                                f"(n = {size:,})", row.ours, row.theirs, row.other, row.target,
                                table=False, paired=row.paired))
                size, _, excess = max(of_op, key=lambda item: item[2])
                what = "" if op == "train" else " above the floor's"
                rows.append(Row(f"size sweep {kind}: {op}, most minor faults per call{what} "
                                f"(n = {size:,})", excess, target=FAULT_TARGET, absolute=True))
        for kind in ("str", "int"):
            log(f"BM25 first use: {kind}")
            answers = interleave([Contender(impl, lambda impl=impl: self.pyvexle.ask(
                "first_use", impl, kind)) for impl in ("native", "python")], self.args.rounds)
            rows.append(Row(f"first use {kind}: one document of 30,000 distinct tokens into a new "
                            "model (Mtok/s)", rates(answers["native"], "tokens", 1e6),
                            rates(answers["python"], "tokens", 1e6), "pure Python",
                            (">=", 1.5), faults=(faults_per_call(answers["native"]),
                                                 faults_per_call(answers["python"]))))
        return rows

    def memory(self):
        """RSS growth per distinct token of an encoder trained in a fresh process."""
        log("BM25 memory")
        limit = str(self.args.synthetic_documents)
        native = run_fresh(self.pyvexle_command + ["memory", "native", "synthetic", limit],
                           self.module_env)
        python = run_fresh(self.pyvexle_command + ["memory", "python", "synthetic", limit],
                           self.module_env)
        distinct = python["distinct_tokens"]
        self.notes.append(f"synthetic corpus: {distinct:,} distinct tokens")
        return [Row("synthetic str: RSS of trained statistics (bytes per distinct token)",
                    native["rss_growth_bytes"] / distinct, python["rss_growth_bytes"] / distinct,
                    "pure-Python Counter", ("<=", 0.6))]

    def model_file(self):
        """dump and load of a model of a million distinct tokens beside Python's json module, and
        the peak memory of a load in a fresh process."""
        log("BM25 model file")
        self.pyvexle.ask("model_file")
        contenders = [Contender(f"dump {impl}", lambda impl=impl: self.pyvexle.ask("dump", impl))
                      for impl in ("native", "json.dump", "json.dumps")]
        contenders += [Contender(f"load {impl}",
                                 lambda impl=impl: self.pyvexle.ask("load_model", impl))
                       for impl in ("native", "json.load", "raw")]
        answers = interleave(contenders, self.args.rounds)
        loaded = run_fresh(self.pyvexle_command + ["load-memory"], self.module_env)
        size = loaded["file_bytes"]
        mb = 1e6
        rate = {label: rates(answers[label], "bytes", mb) for label in answers}
        what = f"model file of {corpus.MODEL_TOKENS:,} tokens"
        self.notes.append(f"{what}: {size / mb:.1f} MB; the loaded table takes "
                          f"{loaded['table_bytes'] / mb:.0f} MB")
        return [
            Row(f"{what}: dump (MB/s)", rate["dump native"], rate["dump json.dump"],
                "Python json.dump", (">=", 5)),
            Row(f"{what}: dump (MB/s)", rate["dump native"], rate["dump json.dumps"],
                "Python json.dumps, one write"),
            Row(f"{what}: load, file read included (MB/s)", rate["load native"],
                rate["load json.load"], "Python json.load", (">=", 5)),
            Row(f"{what}: load, file read included (MB/s)", rate["load native"],
                rate["load raw"], "raw read of the file's bytes"),
            Row(f"{what}: load, peak RSS above the loaded table (MB)",
                loaded["peak_above_table_bytes"] / mb, size / mb, "the file's size", ("<=", 3)),
        ]

    def search(self):
        """pyvexle-search beside SQLite's FTS5 on the same poems and the same words: the
        time to index them (segmentation included, by the same worker processes) and to segment
        them alone, the database's size, and the latencies of queries drawn from the corpus and the
        overlap of the two top-10 lists."""
        directory = self.token_dir / "search"
        directory.mkdir(parents=True, exist_ok=True)
        poems = directory / "poems.txt"
        with open(self.args.poetry_corpus, "rb") as corpus, open(poems, "wb") as out:
            limit = self.args.search_documents
            for number, line in enumerate(corpus):
                if limit != "all" and number >= int(limit):
                    break
                out.write(line)
        ours, fts5 = directory / "search.db", directory / "fts5.db"
        for path in (fts5, Path(f"{fts5}-wal"), Path(f"{fts5}-shm")):
            path.unlink(missing_ok=True)
        dictionaries = ["--dict-dir", str(self.dict_dir)]
        log("search: pyvexle-search index")
        our_index, our_peak = peak_of_tree(
            [self.args.venv_python, "-m", "pyvexle_jobs.search", "index", "--replace",
             "--db", str(ours), "--corpus", str(poems)] + dictionaries, self.module_env)
        log("search: FTS5 index")
        fts5_index, fts5_peak = peak_of_tree(
            [self.args.venv_python, str(BENCH_DIR / "search_fts5.py"), "index", "--db", str(fts5),
             "--corpus", str(poems)] + dictionaries, self.module_env)
        log("search: segmentation alone")
        started = time.perf_counter()
        subprocess.run([self.args.venv_python, str(BENCH_DIR / "search_fts5.py"), "segment",
                        "--corpus", str(poems)] + dictionaries, env=self.module_env, check=True)
        segmentation = time.perf_counter() - started
        log(f"search: {self.args.search_queries:,} queries on each")
        answers = run_fresh([self.args.venv_python, str(BENCH_DIR / "search_fts5.py"), "queries",
                             "--db", str(ours), "--fts5", str(fts5), "--queries",
                             str(self.args.search_queries), "--cpu", str(min(ONE_CPU))],
                            self.module_env)
        documents = sum(1 for _ in open(poems, "rb"))
        self.notes.append(
            f"search: the first {documents:,} poems of chinese-poetry; {answers['queries']:,} "
            "queries, each up to three consecutive words of a random poem without punctuation, run "
            f"together (for example {' / '.join(answers['example'])}), answered in turns on one "
            "CPU. FTS5 holds the text and the same words joined by spaces (ascii tokenizer), and "
            "answers the words joined by OR, ranked by bm25(); its ranking differs by design: "
            "bm25() counts the documents that hold a word, the encoder counts its occurrences, and "
            "the document weights have no k1 + 1 factor")
        mb = 1e6
        latency = {side: statistics.quantiles(answers[side], n=20) for side in ("ours", "fts5")}
        self.search_peers(directory, ours, poems, documents, (our_index, our_peak))
        self.compared.add(SEARCH_MEASURES["index"].format(documents), FTS5, fts5_index, "lower")
        self.compared.add(SEARCH_MEASURES["peak"].format(documents), FTS5, fts5_peak / 2**20,
                          "lower")
        for what, side in (("p50", 9), ("p95", 18)):
            self.compared.add(SEARCH_MEASURES[what].format(documents), FTS5,
                              latency["fts5"][side] * 1e3, "lower")
        self.compared.add(SEARCH_MEASURES["overlap"].format(documents), FTS5,
                          answers["overlap"] * 100)
        return [
            Row(f"search, {documents:,} poems: index, segmentation included (s)", our_index,
                fts5_index, "SQLite FTS5"),
            Row(f"search, {documents:,} poems: index, against segmenting the poems alone (s)",
                our_index, segmentation, "the same workers, storing nothing", ("<=", 1.5)),
            Row(f"search, {documents:,} poems: database size (MB)", ours.stat().st_size / mb,
                fts5.stat().st_size / mb, "SQLite FTS5"),
            Row("search: query latency, median (ms)", statistics.median(answers["ours"]) * 1e3,
                statistics.median(answers["fts5"]) * 1e3, "SQLite FTS5 bm25()", ("<=", 1)),
            Row("search: query latency, 95th percentile (ms)", latency["ours"][18] * 1e3,
                latency["fts5"][18] * 1e3, "SQLite FTS5 bm25()", ("<=", 1)),
            Row("search: top-10 lists, share in common with FTS5's (%)",
                answers["overlap"] * 100, absolute=True),
            Row(f"search: top-10 lists, share in common with FTS5's, the {answers['full_queries']:,} "
                "queries that both answer with 10 (%)", answers["full_overlap"] * 100,
                absolute=True),
        ]

    def search_peers(self, directory, ours, poems, documents, our_index):
        """Our tool's query command, bm25s on every poem and rank_bm25 on the first
        RANK_BM25_DOCUMENTS (beside our tool on those alone), on the words that our index stored
        and the same queries: index time, peak memory of the indexing, query latencies on one CPU,
        memory while serving and the share of top-10 lists in common with ours."""
        tokens, texts, query_words = (directory / name for name in
                                      ("tokens.txt", "queries.txt", "query-words.txt"))
        subprocess.run([self.args.venv_python, str(BENCH_DIR / "search_fts5.py"), "export",
                        "--db", str(ours), "--queries", str(self.args.search_queries), "--tokens",
                        str(tokens), "--texts", str(texts), "--query-words", str(query_words)],
                       env=self.module_env, check=True)
        cpu = str(min(ONE_CPU))
        log("search: our tool's query command")
        mine = our_queries(self.args.venv_python, ours, texts, cpu, self.module_env)
        mine.update(index_seconds=our_index[0], index_peak_bytes=our_index[1])
        self.add_search("pyvexle", documents, mine)
        if "bm25s" not in self.failed:
            log("search: bm25s")
            self.add_search("bm25s", documents, run_fresh(
                self.peers_command + ["search", "bm25s", str(tokens), str(query_words), cpu]),
                mine["top"])
        subset = min(documents, RANK_BM25_DOCUMENTS)
        if "rank_bm25" in self.failed:
            return
        log(f"search: rank_bm25 and our tool on the first {subset:,} poems")
        small, small_tokens = directory / "subset.txt", directory / "subset-tokens.txt"
        small_db = directory / "subset.db"
        for source, target in ((poems, small), (tokens, small_tokens)):
            with open(source, "rb") as lines, open(target, "wb") as out:
                out.writelines(itertools.islice(lines, subset))
        index_seconds, index_peak = peak_of_tree(
            [self.args.venv_python, "-m", "pyvexle_jobs.search", "index", "--replace",
             "--db", str(small_db), "--corpus", str(small), "--dict-dir", str(self.dict_dir)],
            self.module_env)
        small_ours = our_queries(self.args.venv_python, small_db, texts, cpu, self.module_env)
        small_ours.update(index_seconds=index_seconds, index_peak_bytes=index_peak)
        self.add_search("pyvexle", subset, small_ours)
        self.add_search("rank_bm25", subset, run_fresh(
            self.peers_command + ["search", "rank_bm25", str(small_tokens), str(query_words), cpu]),
            small_ours["top"])

    def add_search(self, contender, documents, answer, our_top=None):
        if contender in VARIANT_NOTES:
            self.notes.append(f"search: {VARIANT_NOTES[contender]}; the peers index the words that "
                              "our index stored, ready, while our index time and FTS5's include "
                              "segmenting the poems")
        if "error" in answer:
            self.compared.add(SEARCH_MEASURES["index"].format(documents), contender,
                              answer["error"])
            return
        latency = statistics.quantiles(answer["latencies"], n=20)
        mib = 2**20
        figures = {"p50": latency[9] * 1e3, "p95": latency[18] * 1e3,
                   "serving": answer["serving_bytes"] / mib}
        if "index_seconds" in answer:
            figures.update(index=answer["index_seconds"], peak=answer["index_peak_bytes"] / mib)
        if our_top is not None:
            figures["overlap"] = 100 * top_overlap(our_top, answer["top"])
        for what, value in figures.items():
            self.compared.add(SEARCH_MEASURES[what].format(documents), contender, value,
                              "higher" if what == "overlap" else "lower",
                              ("<=", 1) if what in SEARCH_TARGETS else None)

    def run(self, sections):
        self.prepare()
        try:
            rows = []
            if "segmentation" in sections:
                rows += self.segmentation() + self.lock_share() + self.construction()
            if "novel" in sections:
                for kind in ("str", "int"):
                    rows += self.encoding("novel", kind, self.args.rounds)
            if "synthetic" in sections:
                for kind in ("str", "int"):
                    rows += self.encoding("synthetic", kind, self.args.synthetic_rounds, 1)
            if "sweep" in sections:
                rows += self.sweep()
            if "memory" in sections:
                rows += self.memory()
            if "model" in sections:
                rows += self.model_file()
            if "search" in sections:
                rows += self.search()
        finally:
            self.close()
        return rows


SECTIONS = ("segmentation", "novel", "synthetic", "sweep", "memory", "model", "search")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cppjieba-dir", required=True)
    parser.add_argument("--venv-python", required=True)
    parser.add_argument("--bench-venv", required=True,
                        help="the venv of the PyPI peers (requirements/bench.txt)")
    parser.add_argument("--bench-lock", default=str(BENCH_DIR.parent / "requirements" /
                                                    "bench.txt"),
                        help="the lock of the PyPI peers, whose releases the table names")
    parser.add_argument("--poetry-corpus", required=True,
                        help="the poetry corpus, one poem a line: its lines of about 200 bytes are "
                        "a segmentation shape, and the search section indexes it")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the quick benchmarks")
    parser.add_argument("--synthetic-rounds", type=int, default=3,
                        help="rounds of BM25 on the synthetic corpus")
    parser.add_argument("--passes", type=int, default=2,
                        help="passes over the novel (or a short shape) per segmentation run")
    parser.add_argument("--synthetic-documents", default="all",
                        help="use only this many synthetic documents (for a quick trial)")
    parser.add_argument("--search-documents", default="all",
                        help="index only this many poems in the search section")
    parser.add_argument("--search-queries", type=int, default=1000,
                        help="queries of the search section")
    parser.add_argument("--sections", default=",".join(SECTIONS),
                        help="comma-separated sections to run, of: " + ", ".join(SECTIONS))
    parser.add_argument("--report", help="the Markdown file to write: the README's table, the "
                        "rows with internal targets, then every row (default: bench/results.md after a run of every section, "
                        "results.md in the build's bench directory after a run of some)")
    args = parser.parse_args()
    sections = args.sections.split(",")
    unknown = set(sections) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")

    suite = Suite(args)
    load_before = os.getloadavg()[0]
    rows = suite.run(sections)
    minutes = (time.perf_counter() - STARTED) / 60
    footer = [
        f"Medians of {args.rounds} interleaved rounds ({2 * args.rounds} for segmentation, "
        f"{args.synthetic_rounds} on the synthetic corpus; scikit-learn's fit there once); ratio = "
        f"pyvexle ÷ other, the median of the rounds' ratios. {minutes:.1f} minutes, load average "
        f"{load_before:.1f} before, {os.getloadavg()[0]:.1f} after."]
    footer += [f"- {note}" for note in dict.fromkeys(suite.notes)]
    footer += [f"- ¹ {SKLEARN_NOTE}.", f"- ² {FLOOR_NOTE}.", f"- ³ {FAULTS_NOTE}."]
    print(suite.compared.table())
    print()
    print(table(rows))
    print()
    print("\n".join(footer))
    (suite.token_dir / "results.json").write_text(
        json.dumps(suite.compared.chart_results(), indent=1, ensure_ascii=False) + "\n",
        encoding="utf-8")
    # A trial of some sections must not replace the committed report of a full run.
    whole = set(sections) == set(SECTIONS)
    if args.report is None:
        args.report = BENCH_DIR / "results.md" if whole else suite.token_dir / "results.md"
    write_report(rows, suite.compared, footer, args)
    # Tens of MB, the novel's paragraphs mostly: kept beside the build, not in the repository.
    differences = suite.token_dir / "differences.md"
    write_differences(suite.differences, differences)
    log(f"report of the run: {args.report}; lines cut otherwise: {differences}")


if __name__ == "__main__":
    main()
