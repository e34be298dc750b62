"""The benchmark inputs: cppjieba's test novel, its words as token files, a synthetic Zipf corpus,
and the short shapes of segmentation (poem lines of the poetry corpus, and queries).

A token file holds one document a line, its tokens separated by single spaces. Each corpus has a
str file and an int file with the same shape. Runs under the venv's Python 3.9 (the novel needs
pyvexle) and under the system's Python 3 (the synthetic corpus needs numpy).
"""
import argparse
import gc
import itertools
import os
import random
import re
from pathlib import Path

SYNTHETIC_DOCUMENTS = 200_000
SYNTHETIC_VOCABULARY = 1_000_000
SYNTHETIC_LENGTHS = (50, 150)  # tokens per document, both ends included
ZIPF_EXPONENT = 1.0
SEED = 5
SYNTHETIC_NAME = f"synthetic-{SYNTHETIC_DOCUMENTS}x{SYNTHETIC_VOCABULARY}-s{ZIPF_EXPONENT}-{SEED}"

QUERY_LENGTH = 8
MODEL_TOKENS = 1_000_000

# The short shapes that Jieba segments beside the novel, one call a line: lines of a real corpus of
# about 200 bytes (the poems whose UTF-8 takes POEM_LINE_BYTES, both ends included, POEM_LINES of
# them spread evenly over the corpus), and search queries of QUERY_CHARACTERS characters (both ends
# included), runs of the novel's Chinese text drawn with a fixed seed.
SHAPES = ("poem-lines", "queries")
POEM_LINE_BYTES = (180, 220)
POEM_LINES = 5_000
QUERIES = 50_000
QUERY_CHARACTERS = (2, 8)

# What one repetition of each BM25 operation covers, per corpus: the passes over the training
# documents, and how many documents and 8-token queries are encoded.
WORKLOADS = {
    "novel": {"train_passes": 10, "documents": 2_420, "queries": 16_000},
    "synthetic": {"train_passes": 1, "documents": 20_000, "queries": 100_000},
}

DICTIONARY_FILES = ("jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8",
                    "stop_words.utf8")


def token_file(directory, corpus, kind):
    name = "novel" if corpus == "novel" else SYNTHETIC_NAME
    return Path(directory) / f"{name}.{kind}.txt"


def novel_lines(path):
    """The non-empty lines of the novel (or of a shape's file), split at '\\n' only: a few of the
    novel's keep a '\\r', as in C++."""
    return [line for line in Path(path).read_bytes().decode("utf-8").split("\n") if line]


def parse_int(line):
    return list(map(int, line.split()))


def sentences(lines):
    """The two sentences whose share of a segmentation call that holds the interpreter lock the
    benchmark measures: the novel's middle line, and its longest line (the first of that length in
    UTF-8 bytes). bench/jieba_driver.cc picks the same two."""
    return {"line": lines[len(lines) // 2], "long": max(lines, key=lambda line: len(line.encode()))}


def shared_tokens(line, kind):
    """The tokens of a line as a tokenizer hands them over: equal tokens of the line are one object,
    made anew for this call, its str hash not computed yet."""
    tokens = line.encode().split()
    convert = bytes.decode if kind == "str" else int
    objects = {token: convert(token) for token in dict.fromkeys(tokens)}
    return [objects[token] for token in tokens]


def query_slices(token_lists, limit=None):
    """QUERY_LENGTH consecutive tokens at a time: slices, which share the lists' token objects."""
    slices = (tokens[start:start + QUERY_LENGTH] for tokens in token_lists
              for start in range(0, len(tokens) - QUERY_LENGTH + 1, QUERY_LENGTH))
    return list(itertools.islice(slices, limit))


def distinct_document(kind, size):
    """One document of `size` distinct tokens in a shuffled order: the words of the synthetic
    corpus's first ranks, or those ranks spread over 32 bits as its int tokens are."""
    ranks = list(range(size))
    random.Random(size).shuffle(ranks)
    if kind == "str":
        return [word(rank) for rank in ranks]
    return [rank * 2654435761 % 2**32 for rank in ranks]


class Workload:
    """The lines of one token file and what one run of each BM25 operation covers: the training
    passes over the corpus, the documents to encode and the 8-token queries (consecutive tokens of
    the documents; fewer where a shortened corpus has fewer). Each method parses the lines anew, so
    that every run gets token objects that were never hashed or encoded before, like a tokenizer's
    output."""

    def __init__(self, directory, name, kind, limit=None):
        self.parse = str.split if kind == "str" else parse_int
        with open(token_file(directory, name, kind), encoding="utf-8") as lines:
            self.lines = list(itertools.islice(lines, limit))
        self.tokens = sum(line.count(" ") + 1 for line in self.lines)
        sizes = WORKLOADS[name]
        self.passes = sizes["train_passes"]
        self.document_lines = [self.lines[i % len(self.lines)] for i in range(sizes["documents"])]
        self.query_lines = [" ".join(query) for query in
                            query_slices(map(str.split, self.lines), sizes["queries"])]

    def corpus(self, limit=None):
        """The first `limit` documents (all by default), once."""
        return self._parse(self.lines[:limit])

    def training(self):
        return self._parse(self.lines, self.passes)

    def documents(self):
        return self._parse(self.document_lines)

    def queries(self):
        return self._parse(self.query_lines)

    def _parse(self, lines, passes=1):
        # The cyclic collector would scan the growing lists over and over while they are built.
        gc.disable()
        try:
            return [self.parse(line) for _ in range(passes) for line in lines]
        finally:
            gc.enable()


def write_documents(path, documents):
    tmp = path.with_name(path.name + ".tmp")
    with open(tmp, "w", encoding="utf-8") as out:
        for document in documents:
            out.write(" ".join(map(str, document)))
            out.write("\n")
    os.replace(tmp, path)


def write_novel(directory, dict_dir, novel):
    """Segments each line with pyvexle's Jieba.cut and keeps the words without whitespace; the int
    file numbers the distinct words in order of first appearance."""
    import pyvexle

    jieba = pyvexle.Jieba(*(str(Path(dict_dir) / name) for name in DICTIONARY_FILES))
    documents = [[w for w in jieba.cut(line) if w.split() == [w]] for line in novel_lines(novel)]
    documents = [document for document in documents if document]
    ids = {}
    numbered = [[ids.setdefault(w, len(ids)) for w in document] for document in documents]
    write_documents(token_file(directory, "novel", "str"), documents)
    write_documents(token_file(directory, "novel", "int"), numbered)


def shape_file(directory, shape):
    return Path(directory) / f"{shape}.txt"


def words_file(directory, method, shape):
    """The words that pyvexle's method cuts each line of the shape into, a JSON list of lists."""
    return Path(directory) / f"words-{method}-{shape}.json"


def write_shapes(directory, poetry, novel):
    """The poem lines of the poetry corpus (one poem a line) and the queries from the novel."""
    low, high = POEM_LINE_BYTES
    fitting = [line for line in novel_lines(poetry) if low <= len(line.encode()) <= high]
    step = len(fitting) / POEM_LINES
    write_lines(shape_file(directory, "poem-lines"),
                (fitting[int(i * step)] for i in range(POEM_LINES)))
    runs = re.findall("[\u4e00-\u9fff]+", Path(novel).read_text(encoding="utf-8"))
    rng = random.Random(SEED)
    queries = []
    while len(queries) < QUERIES:
        length = rng.randint(*QUERY_CHARACTERS)
        run = rng.choice(runs)
        if len(run) >= length:
            start = rng.randrange(len(run) - length + 1)
            queries.append(run[start:start + length])
    write_lines(shape_file(directory, "queries"), queries)


def write_lines(path, lines):
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text("".join(line + "\n" for line in lines), encoding="utf-8")
    os.replace(tmp, path)


def word(rank):
    """A lower-case word of 3 to 5 letters, shorter for more frequent ranks."""
    value = rank + 26 * 26
    letters = []
    while value:
        value, digit = divmod(value, 26)
        letters.append(chr(ord("a") + digit))
    return "".join(reversed(letters))


def model_statistics():
    """The members of a model file of MODEL_TOKENS distinct words whose counts fall off as Zipf's
    law has them in a corpus of SYNTHETIC_DOCUMENTS documents of 100 tokens."""
    tokens = 100 * SYNTHETIC_DOCUMENTS
    harmonic = sum(1.0 / rank for rank in range(1, MODEL_TOKENS + 1))
    counts = {word(rank): max(1, int(tokens / (harmonic * (rank + 1))))
              for rank in range(MODEL_TOKENS)}
    return {"_b": 0.75, "_doc_count": SYNTHETIC_DOCUMENTS, "_doc_length_average": 100.0,
            "_doc_token_frequency": counts, "_k1": 1.2}


def write_synthetic(directory):
    """Zipf-distributed ranks, drawn with a fixed seed; str tokens are words, int tokens are the
    ranks spread over 32 bits by a multiplicative hash, as hashed feature ids are."""
    import numpy

    if all(token_file(directory, "synthetic", kind).exists() for kind in ("str", "int")):
        return
    rng = numpy.random.Generator(numpy.random.PCG64(SEED))
    weights = numpy.arange(1, SYNTHETIC_VOCABULARY + 1, dtype=numpy.float64) ** -ZIPF_EXPONENT
    cumulative = numpy.cumsum(weights)
    cumulative /= cumulative[-1]
    lengths = rng.integers(SYNTHETIC_LENGTHS[0], SYNTHETIC_LENGTHS[1] + 1, SYNTHETIC_DOCUMENTS)
    ranks = numpy.searchsorted(cumulative, rng.random(int(lengths.sum())), side="right")
    ranks = numpy.minimum(ranks, SYNTHETIC_VOCABULARY - 1)
    ends = numpy.cumsum(lengths).tolist()
    starts = [0] + ends[:-1]
    words = [word(rank) for rank in range(SYNTHETIC_VOCABULARY)]
    ids = ((ranks.astype(numpy.uint64) * numpy.uint64(2654435761)) % numpy.uint64(2**32)).tolist()
    ranks = ranks.tolist()
    write_documents(token_file(directory, "synthetic", "str"),
                    ([words[r] for r in ranks[a:b]] for a, b in zip(starts, ends)))
    write_documents(token_file(directory, "synthetic", "int"),
                    (ids[a:b] for a, b in zip(starts, ends)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus", choices=["novel", "synthetic", "shapes"])
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--dict-dir", help="cppjieba's dictionaries (novel)")
    parser.add_argument("--novel", help="the novel's text (novel, shapes)")
    parser.add_argument("--poetry", help="the poetry corpus, one poem a line (shapes)")
    args = parser.parse_args()
    Path(args.out_dir).mkdir(parents=True, exist_ok=True)
    if args.corpus == "novel":
        write_novel(args.out_dir, args.dict_dir, args.novel)
    elif args.corpus == "shapes":
        write_shapes(args.out_dir, args.poetry, args.novel)
    else:
        write_synthetic(args.out_dir)


if __name__ == "__main__":
    main()
