"""Runs every benchmark and prints one table of figures and ratios, measured side by side.

Each section is one function that returns table rows. Contenders run in long-lived worker
processes (pyvexle, the C++ driver, the peers under the system's Python) and take turns, round
after round, so that the noise of the shared machine falls on all of them alike; a figure is the
median of its rounds, and the ratio of two medians is the headline.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import corpus  # noqa: E402  (the bench directory, put on the path above)

SYSTEM_PYTHON = "/usr/bin/python3"
SKLEARN_NOTE = ("scikit-learn computes something else (vocabulary, document frequencies, sparse "
                "matrices): a reference point only")


STARTED = time.perf_counter()


def log(message):
    print(f"==> {time.perf_counter() - STARTED:5.0f} s  {message}", file=sys.stderr, flush=True)


class Worker:
    """A benchmark process that answers one line of numbers for each request line."""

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
        return [float(number) for number in answer.split()]

    def ask(self, *request):
        self.send(*request)
        return self.receive()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def run_fresh(command, env=None):
    """Runs a command that measures itself in a fresh process; its one line of numbers."""
    output = subprocess.run(command, stdout=subprocess.PIPE, text=True, env=env, check=True).stdout
    return [float(number) for number in output.split()]


@dataclass
class Contender:
    label: str
    measure: object  # a function of no argument: the worker's answer as a list of numbers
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


def median_rate(answers, unit=1.0):
    """Median of units processed (the answers' second number) per second (their first), in unit."""
    return statistics.median(a[1] / a[0] for a in answers) / unit


def median_of(answers, index):
    return statistics.median(a[index] for a in answers)


@dataclass
class Row:
    measure: str
    ours: float
    theirs: float
    other: str
    target: tuple = None  # (">=" or "<=", bound)

    @property
    def ratio(self):
        return self.ours / self.theirs

    def met(self):
        if self.target is None:
            return ""
        sign, bound = self.target
        return "yes" if (self.ratio >= bound if sign == ">=" else self.ratio <= bound) else "NO"


def write_results(rows, path):
    """The rows that have a target, as bench/chart.py reads them."""
    results = [{"name": f"{row.measure} vs {row.other}", "ratio": row.ratio,
                "target": row.target[1], "better": "higher" if row.target[0] == ">=" else "lower"}
               for row in rows if row.target is not None]
    Path(path).write_text(json.dumps(results, indent=1, ensure_ascii=False) + "\n",
                          encoding="utf-8")


def figure(value):
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:,.0f}"


def table(rows):
    header = ["measure", "pyvexle", "other", "other is", "ratio", "target", "met"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        target = "" if row.target is None else f"{'≥' if row.target[0] == '>=' else '≤'} {row.target[1]}"
        cells = [row.measure, figure(row.ours), figure(row.theirs), row.other,
                 f"{row.ratio:.3g}", target, row.met()]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


class Suite:
    def __init__(self, args):
        self.args = args
        self.build_dir = Path(args.build_dir).resolve()
        self.token_dir = self.build_dir / "bench"
        cppjieba = Path(args.cppjieba_dir)
        self.dict_dir = cppjieba / "dict"
        self.novel = cppjieba / "test" / "testdata" / "weicheng.utf8"
        self.module_env = dict(os.environ, PYTHONPATH=str(self.build_dir))
        self.pyvexle_command = [args.venv_python, str(BENCH_DIR / "bench_pyvexle.py"),
                                "--dict-dir", str(self.dict_dir), "--novel", str(self.novel),
                                "--token-dir", str(self.token_dir)]
        self.driver_command = [str(self.build_dir / "jieba_driver")]
        self.notes = []

    def prepare(self):
        log("token corpora")
        subprocess.run([self.args.venv_python, str(BENCH_DIR / "corpus.py"), "novel", "--out-dir",
                        str(self.token_dir), "--dict-dir", str(self.dict_dir), "--novel",
                        str(self.novel)], env=self.module_env, check=True)
        subprocess.run([SYSTEM_PYTHON, str(BENCH_DIR / "corpus.py"), "synthetic", "--out-dir",
                        str(self.token_dir)], check=True)
        self.pyvexle = Worker("pyvexle worker", self.pyvexle_command + ["serve"], self.module_env)
        self.driver = Worker("jieba_driver", self.driver_command + [str(self.dict_dir),
                                                                    str(self.novel)])
        self.peers = Worker("peers worker", [SYSTEM_PYTHON, str(BENCH_DIR / "bench_peers.py"),
                                             "--novel", str(self.novel), "--token-dir",
                                             str(self.token_dir)])

    def close(self):
        for worker in (self.pyvexle, self.driver, self.peers):
            worker.close()

    def segmentation(self):
        """Jieba.cut and cut_for_search on 1 and 2 threads beside the C++ driver, and Python jieba."""
        rows = []
        passes = self.args.passes
        for method in ("cut", "cut_for_search"):
            log(f"segmentation: {method}")
            answers = interleave([
                Contender("pyvexle 1", lambda: self.pyvexle.ask(method, 1, passes)),
                Contender("driver 1", lambda: self.driver.ask(method, 1, passes)),
                Contender("pyvexle 2", lambda: self.pyvexle.ask(method, 2, passes)),
                Contender("driver 2", lambda: self.driver.ask(method, 2, passes)),
                Contender("jieba", lambda: self.peers.ask(method, 1, 1)),
            ], self.args.rounds, warm_up=True)
            for threads in (1, 2):
                ours, limit = answers[f"pyvexle {threads}"][0], answers[f"driver {threads}"][0]
                if ours[2] != limit[2]:
                    raise AssertionError(f"{method} on {threads} threads: pyvexle cut "
                                         f"{ours[2]:.0f} words, the driver {limit[2]:.0f}")
            mb = 1e6
            one = {name: median_rate(answers[f"{name} 1"], mb) for name in ("pyvexle", "driver")}
            two = {name: median_rate(answers[f"{name} 2"], mb) for name in ("pyvexle", "driver")}
            python_name = "lcut" if method == "cut" else "lcut_for_search"
            rows += [
                Row(f"Jieba.{method}, 1 thread (MB/s)", one["pyvexle"], one["driver"],
                    "C++ driver", (">=", 0.9)),
                Row(f"Jieba.{method}, 2 threads ÷ 1 thread", two["pyvexle"] / one["pyvexle"],
                    two["driver"] / one["driver"], "C++ driver, 2 ÷ 1 threads", (">=", 0.9)),
                Row(f"Jieba.{method}, 1 thread (MB/s)", one["pyvexle"],
                    median_rate(answers["jieba"], mb), f"Python jieba {python_name}"),
            ]
        return rows

    def construction(self):
        """A Jieba built in a fresh process beside the driver's cppjieba::Jieba."""
        log("Jieba construction")
        answers = interleave([
            Contender("pyvexle", lambda: run_fresh(self.pyvexle_command + ["construct"],
                                                   self.module_env)),
            Contender("driver", lambda: run_fresh(self.driver_command + ["--construct",
                                                                         str(self.dict_dir)])),
        ], self.args.rounds)
        mib = 2**20
        return [
            Row("Jieba construction (s)", median_of(answers["pyvexle"], 0),
                median_of(answers["driver"], 0), "C++ driver", ("<=", 1.1)),
            Row("Jieba construction, RSS growth (MiB)", median_of(answers["pyvexle"], 1) / mib,
                median_of(answers["driver"], 1) / mib, "C++ driver", ("<=", 1.1)),
        ]

    def encoding(self, name, kind, rounds, sklearn_train_rounds=None):
        """BM25 train, encode_document and encode_query beside the pure-Python encoder and
        scikit-learn, in tokens per second."""
        log(f"BM25 on the {name} corpus, {kind} tokens")
        limit = self.args.synthetic_documents if name == "synthetic" else "all"
        for worker in (self.pyvexle, self.peers):
            worker.send("load", name, kind, limit)
        documents, tokens = self.pyvexle.receive()
        self.peers.receive()
        self.notes.append(f"{name} corpus: {documents:,.0f} documents, {tokens:,.0f} tokens")
        contenders = []
        for op in ("train", "encode_document", "encode_query"):
            contenders += [
                Contender(f"{op} native", lambda op=op: self.pyvexle.ask(op, "native", "new")),
                Contender(f"{op} python", lambda op=op: self.pyvexle.ask(op, "python", "same")),
                Contender(f"{op} sklearn", lambda op=op: self.peers.ask(op, "sklearn"),
                          sklearn_train_rounds if op == "train" else None),
            ]
        answers = interleave(contenders, rounds)
        sklearn_ops = {"train": "TfidfVectorizer.fit", "encode_document": "CountVectorizer.transform",
                       "encode_query": "TfidfVectorizer.transform"}
        rows = []
        for op, what in (("train", "train"), ("encode_document", "encode_document"),
                         ("encode_query", "encode_query, 8 tokens")):
            ours = median_rate(answers[f"{op} native"], 1e6)
            target = 5 if op == "train" and name == "synthetic" else 3
            measure = f"{name} {kind}: {what} (Mtok/s)"
            rows += [
                Row(measure, ours, median_rate(answers[f"{op} python"], 1e6), "pure Python",
                    (">=", target)),
                Row(measure, ours, median_rate(answers[f"{op} sklearn"], 1e6),
                    f"scikit-learn {sklearn_ops[op]} ¹"),
            ]
        return rows

    def memory(self):
        """RSS growth per distinct token of an encoder trained in a fresh process."""
        log("BM25 memory")
        limit = str(self.args.synthetic_documents)
        native = run_fresh(self.pyvexle_command + ["memory", "native", "synthetic", limit],
                           self.module_env)
        python = run_fresh(self.pyvexle_command + ["memory", "python", "synthetic", limit],
                           self.module_env)
        distinct = python[1]
        self.notes.append(f"synthetic corpus: {distinct:,.0f} distinct tokens")
        return [Row("synthetic str: RSS of trained statistics (bytes per distinct token)",
                    native[0] / distinct, python[0] / distinct, "pure-Python Counter",
                    ("<=", 0.6))]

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
        size, table, peak = run_fresh(self.pyvexle_command + ["load-memory"], self.module_env)
        mb = 1e6
        rate = {label: median_rate(answers[label], mb) for label in answers}
        what = f"model file of {corpus.MODEL_TOKENS:,} tokens"
        self.notes.append(f"{what}: {size / mb:.1f} MB; the loaded table takes {table / mb:.0f} MB")
        return [
            Row(f"{what}: dump (MB/s)", rate["dump native"], rate["dump json.dump"],
                "Python json.dump", (">=", 5)),
            Row(f"{what}: dump (MB/s)", rate["dump native"], rate["dump json.dumps"],
                "Python json.dumps, one write"),
            Row(f"{what}: load, file read included (MB/s)", rate["load native"],
                rate["load json.load"], "Python json.load", (">=", 5)),
            Row(f"{what}: load, file read included (MB/s)", rate["load native"],
                rate["load raw"], "raw read of the file's bytes"),
            Row(f"{what}: load, peak RSS above the loaded table (MB)", peak / mb, size / mb,
                "the file's size", ("<=", 3)),
        ]

    def run(self, sections):
        self.prepare()
        try:
            rows = []
            if "segmentation" in sections:
                rows += self.segmentation() + self.construction()
            if "novel" in sections:
                for kind in ("str", "int"):
                    rows += self.encoding("novel", kind, self.args.rounds)
            if "synthetic" in sections:
                for kind in ("str", "int"):
                    rows += self.encoding("synthetic", kind, self.args.synthetic_rounds, 1)
            if "memory" in sections:
                rows += self.memory()
            if "model" in sections:
                rows += self.model_file()
        finally:
            self.close()
        return rows


SECTIONS = ("segmentation", "novel", "synthetic", "memory", "model")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cppjieba-dir", required=True)
    parser.add_argument("--venv-python", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the quick benchmarks")
    parser.add_argument("--synthetic-rounds", type=int, default=3,
                        help="rounds of BM25 on the synthetic corpus")
    parser.add_argument("--passes", type=int, default=2,
                        help="passes over the novel per segmentation run")
    parser.add_argument("--synthetic-documents", default="all",
                        help="use only this many synthetic documents (for a quick trial)")
    parser.add_argument("--sections", default=",".join(SECTIONS),
                        help="comma-separated sections to run, of: " + ", ".join(SECTIONS))
    args = parser.parse_args()
    sections = args.sections.split(",")
    unknown = set(sections) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")

    suite = Suite(args)
    load_before = os.getloadavg()[0]
    rows = suite.run(sections)
    minutes = (time.perf_counter() - STARTED) / 60
    print(table(rows))
    print()
    print(f"Medians of {args.rounds} interleaved rounds ({args.synthetic_rounds} on the synthetic "
          f"corpus; scikit-learn's fit there once); ratio = pyvexle ÷ other. "
          f"{minutes:.1f} minutes, load average {load_before:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after.")
    for note in dict.fromkeys(suite.notes):
        print(f"- {note}")
    print(f"- ¹ {SKLEARN_NOTE}.")
    write_results(rows, suite.token_dir / "results.json")


if __name__ == "__main__":
    main()
