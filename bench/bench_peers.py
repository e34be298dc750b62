"""Benchmark worker for the PyPI peers, under the bench venv's Python 3.9 (requirements/bench.txt):
the segmenters jieba, jieba_fast, rjieba, cppjieba-py-dat and cppjieba-py, and the BM25 libraries
bm25s and rank_bm25, each called through its documented Python API.

  serve                  answers the runner's requests (see worker.py)
  construct PEER [cppjieba]
                         imports and builds one segmenter in this fresh process, and cuts one
                         sentence (some load their dictionary on the first call): {"seconds",
                         "rss_growth_bytes"}; with "cppjieba", on those of cppjieba's five files
                         that the peer can load
  search PEER TOKENS QUERIES CPU
                         indexes the token file (one document a line: its id, a tab, its words
                         separated by spaces) with bm25s or rank_bm25 in this fresh process, then
                         answers each query of the query-words file (one a line, words separated
                         by spaces) on that CPU: {"index_seconds", "index_peak_bytes",
                         "serving_bytes", "latencies", "top"}

A peer that does not import answers {"error": the first line of its error} to every request. The
segmenters cut with the HMM on, as pyvexle does. rjieba and cppjieba-py-dat release the
interpreter lock or not as they do: the runner measures 2 threads and shows the ratio.
"""
import argparse
import contextlib
import json
import os
import sys
from pathlib import Path

import corpus
from worker import peak_resident_bytes, resident_bytes, segment_in_threads, serve, timed

SEGMENTERS = ("jieba", "jieba_fast", "rjieba", "cppjieba-py-dat", "cppjieba-py")
BM25_PEERS = ("bm25s", "rank_bm25")
TOP = 10


def jieba_tokenizer(module, dict_dir):
    """A Tokenizer of jieba or jieba_fast: its own dictionary, or cppjieba's main and user ones
    (its HMM model is built in)."""
    import logging

    module.setLogLevel(logging.WARNING)
    if dict_dir is None:
        tokenizer = module.Tokenizer()
    else:
        tokenizer = module.Tokenizer(str(Path(dict_dir) / "jieba.dict.utf8"))
    tokenizer.initialize()
    if dict_dir is not None:
        tokenizer.load_userdict(str(Path(dict_dir) / "user.dict.utf8"))
    return tokenizer.lcut, tokenizer.lcut_for_search


def make_jieba(dict_dir):
    import jieba

    return jieba_tokenizer(jieba, dict_dir)


def make_jieba_fast(dict_dir):
    import jieba_fast

    return jieba_tokenizer(jieba_fast, dict_dir)


def make_rjieba(dict_dir):
    """rjieba's own dictionary, or cppjieba's main dictionary added word by word to an empty one
    (its HMM model is built in, and it reads no user dictionary file)."""
    import rjieba

    if dict_dir is None:
        segmenter = rjieba.Jieba()
    else:
        segmenter = rjieba.Jieba.empty()
        with open(Path(dict_dir) / "jieba.dict.utf8", encoding="utf-8") as entries:
            for entry in entries:
                word, freq, tag = entry.split()
                segmenter.add_word(word, int(freq), tag)
    return segmenter.cut, segmenter.cut_for_search


def make_cppjieba_py_dat(dict_dir):
    """Its own dictionaries, or cppjieba's user dictionary, idf and stop words (it takes no path
    for the main dictionary or the HMM model)."""
    import cppjieba_py_dat

    if dict_dir is None:
        segmenter = cppjieba_py_dat.Jieba()
    else:
        d = Path(dict_dir)
        segmenter = cppjieba_py_dat.Jieba(user_dict_path=str(d / "user.dict.utf8"),
                                          idf_path=str(d / "idf.utf8"),
                                          stop_word_path=str(d / "stop_words.utf8"))
    return segmenter.lcut, segmenter.lcut_for_search


def make_cppjieba_py(dict_dir):
    """Its own dictionaries, or cppjieba's five files."""
    from cppjieba_py import Tokenizer

    if dict_dir is None:
        tokenizer = Tokenizer()
    else:
        tokenizer = Tokenizer(*(str(Path(dict_dir) / name) for name in corpus.DICTIONARY_FILES))
    return tokenizer.lcut, tokenizer.lcut_for_search


MAKERS = {"jieba": make_jieba, "jieba_fast": make_jieba_fast, "rjieba": make_rjieba,
          "cppjieba-py-dat": make_cppjieba_py_dat, "cppjieba-py": make_cppjieba_py}
@contextlib.contextmanager
def stdout_to_stderr():
    """Sends what a peer prints while it builds (cppjieba-py-dat does, from C++) to stderr: stdout
    carries the answers."""
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(2, 1)
    try:
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def build(name, dict_dir):
    """The peer's (cut, cut_for_search), on its own dictionaries (dict_dir None) or cppjieba's."""
    with stdout_to_stderr():
        return MAKERS[name](dict_dir)


def first_line(error):
    text = f"{type(error).__name__}: {error}"
    return text.splitlines()[0] if text.strip() else type(error).__name__


def agreement(ours, theirs, lines):
    """How many lines the two segmentations cut into equal words, and each line that differs:
    (line, our words, their words)."""
    if not len(ours) == len(theirs) == len(lines):
        raise ValueError(f"{len(lines)} lines, but {len(ours)} and {len(theirs)} segmentations")
    differing = [(line, a, b) for line, a, b in zip(lines, ours, theirs) if a != b]
    return len(lines) - len(differing), differing


class Segmenters:
    """Every segmenter, built once with its own dictionary, and on demand with cppjieba's files;
    the shapes' lines as the pyvexle worker reads them."""

    def __init__(self, novel, token_dir, dict_dir):
        self.dict_dir = dict_dir
        self.token_dir = token_dir
        self.shapes = {"novel": corpus.novel_lines(novel)}
        self.shapes.update({shape: corpus.novel_lines(corpus.shape_file(token_dir, shape))
                            for shape in corpus.SHAPES})
        self.bytes = {shape: sum(len(line.encode("utf-8")) for line in lines)
                      for shape, lines in self.shapes.items()}
        self.built = {}
        self.errors = {}
        for name in SEGMENTERS:
            try:
                self.built[name] = build(name, None)
            except Exception as error:  # a peer that does not import or build is reported as such
                self.errors[name] = first_line(error)

    def run(self, name, method, shape, threads, passes):
        """Each of `threads` threads cuts the shape's lines `passes` times."""
        cut = self.built[name][method == "cut_for_search"]
        seconds, words = segment_in_threads(cut, self.shapes[shape], int(threads), int(passes))
        runs = int(threads) * int(passes)
        return {"seconds": seconds, "calls": len(self.shapes[shape]) * runs,
                "bytes": self.bytes[shape] * runs, "words": words}

    def agree(self, name, method, shape, dictionaries):
        """The share of the shape's lines on which the peer's words equal pyvexle's (written by the
        pyvexle worker), and the lines that differ."""
        if dictionaries == "own":
            cuts = self.built[name]
        else:
            try:
                cuts = build(name, self.dict_dir)
            except Exception as error:
                return {"error": first_line(error)}
        cut = cuts[method == "cut_for_search"]
        lines = self.shapes[shape]
        ours = json.loads(corpus.words_file(self.token_dir, method, shape).read_text("utf-8"))
        equal, differing = agreement(ours, [list(cut(line)) for line in lines], lines)
        return {"equal": equal, "lines": len(lines), "differing": differing}


def construct(name, dictionaries, dict_dir):
    before = resident_bytes()
    try:
        seconds, cuts = timed(build, name, None if dictionaries == "own" else dict_dir)
    except Exception as error:
        return {"error": first_line(error)}
    cuts[0]("我来到北京清华大学")
    return {"seconds": seconds, "rss_growth_bytes": resident_bytes() - before}


def bm25_index(name, documents):
    """The peer's index of the token lists: an object to query with bm25_top."""
    if name == "bm25s":
        import bm25s

        index = bm25s.BM25()
        index.index(documents, show_progress=False)
        return index
    from rank_bm25 import BM25Okapi

    return BM25Okapi(documents)


def bm25_top(name, index, query):
    """The positions of the top documents for one query's words, best first."""
    if name == "bm25s":
        found, scores = index.retrieve([query], k=TOP, show_progress=False, n_threads=0)
        return [int(p) for p, s in zip(found[0], scores[0]) if s > 0]
    scores = index.get_scores(query)
    order = sorted(range(len(scores)), key=lambda p: (-scores[p], p))[:TOP]
    return [p for p in order if scores[p] > 0]


class Encoding:
    """Building each BM25 peer's index from token lists parsed anew for each run."""

    def __init__(self, token_dir):
        self.token_dir = token_dir
        self.errors = {}
        for name in BM25_PEERS:
            try:
                __import__(name)
            except Exception as error:
                self.errors[name] = first_line(error)

    def load(self, name, kind, limit):
        self.workload = corpus.Workload(self.token_dir, name, kind,
                                        int(limit) if limit != "all" else None)
        return {"documents": len(self.workload.lines), "tokens": self.workload.tokens}

    def index(self, name):
        documents = self.workload.corpus()
        seconds, _ = timed(bm25_index, name, documents)
        return {"seconds": seconds, "tokens": sum(map(len, documents))}


def read_token_file(path):
    """The ids and the word lists of a token file."""
    ids, documents = [], []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            doc_id, _, words = line.rstrip("\n").partition("\t")
            ids.append(int(doc_id))
            documents.append(words.split(" ") if words else [])
    return ids, documents


def search(name, tokens, queries, cpu):
    """Indexes the token file, then answers the queries one at a time on the CPU."""
    try:
        __import__(name)
    except Exception as error:
        return {"error": first_line(error)}
    ids, documents = read_token_file(tokens)
    with open(queries, encoding="utf-8") as lines:
        query_words = [line.rstrip("\n").split(" ") for line in lines]
    index_seconds, index = timed(bm25_index, name, documents)
    index_peak = peak_resident_bytes()
    del documents
    os.sched_setaffinity(0, {int(cpu)})
    latencies, top = [], []
    for words in query_words:
        seconds, found = timed(bm25_top, name, index, words)
        latencies.append(seconds)
        top.append([ids[p] for p in found])
    return {"index_seconds": index_seconds, "index_peak_bytes": index_peak,
            "serving_bytes": resident_bytes(), "latencies": latencies, "top": top}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--novel", required=True)
    parser.add_argument("--token-dir", required=True)
    parser.add_argument("--dict-dir", required=True, help="cppjieba's five files")
    parser.add_argument("mode", choices=["serve", "construct", "search"])
    parser.add_argument("args", nargs="*")
    args = parser.parse_args()
    if args.mode == "construct":
        print(json.dumps(construct(*args.args, args.dict_dir)))
    elif args.mode == "search":
        print(json.dumps(search(*args.args)))
    else:
        segmenters = Segmenters(args.novel, args.token_dir, args.dict_dir)
        encoding = Encoding(args.token_dir)
        serve({"status": lambda: {"segmenters": segmenters.errors, "bm25": encoding.errors},
               "cut": lambda name, *a: segmenters.run(name, "cut", *a),
               "cut_for_search": lambda name, *a: segmenters.run(name, "cut_for_search", *a),
               "agree": segmenters.agree, "load": encoding.load, "index": encoding.index})


if __name__ == "__main__":
    sys.exit(main())
