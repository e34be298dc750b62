"""Benchmark worker for pyvexle and the pure-Python encoder, under the venv's Python 3.9.

  serve                  answers the runner's timing requests (see worker.py)
  construct              builds one Jieba in this fresh process: {"seconds", "rss_growth_bytes"}
  load-memory            loads the model file that serve wrote into a new encoder: {"file_bytes",
                         "table_bytes", "peak_above_table_bytes"}
  memory IMPL CORPUS LIMIT
                         trains an encoder on the first LIMIT (or all) lines of a str token file:
                         {"rss_growth_bytes", "distinct_tokens"} (the distinct count from python
                         only)

A BM25 timing answers {"seconds", "tokens", "calls", "faults"}: the seconds of the calls, the
tokens they were given, how many calls, and the minor page faults of the process meanwhile.
"""
import argparse
import ctypes
import gc
import itertools
import json
import sys
from pathlib import Path

import corpus
import pyvexle
# The pure-Python encoder is the tests' oracle, and lives with them: run.py puts tests/python on
# PYTHONPATH.
from pure_bm25 import PureBM25
from worker import (minor_faults, peak_resident_bytes, reset_peak_resident, resident_bytes,
                    segment_in_threads, serve, timed)

ENCODERS = {"native": pyvexle.BM25, "python": PureBM25}
CHECKED_TRAINING = 2_000
CHECKED_DOCUMENTS = 200
CHECKED_QUERIES = 2_000
# Each pipeline timing segments the novel this many times, each copy into a new model; the
# synthetic pipeline takes this many documents of the corpus.
PIPELINE_NOVEL_COPIES = 3
PIPELINE_SYNTHETIC_DOCUMENTS = 20_000
PIPELINE_QUERIES = 20_000
# The size sweep gives each timing about this many tokens (and at least three calls); a first use
# trains this many new models.
SWEEP_TOKENS = 300_000
FIRST_USE_CALLS = 10
FIRST_USE_SIZE = 30_000
# The copies of a sentence that a run of segmentation calls takes in turn.
COPIES = 256


def make_jieba(dict_dir):
    return pyvexle.Jieba(*(str(Path(dict_dir) / name) for name in corpus.DICTIONARY_FILES))


class Segmentation:
    """Jieba.cut and cut_for_search, one call a line, on one shared Jieba: over the novel, and over
    the short shapes (poem lines, queries)."""

    def __init__(self, dict_dir, novel, token_dir):
        self.jieba = make_jieba(dict_dir)
        novel_lines = corpus.novel_lines(novel)
        self.shapes = {"novel": novel_lines}
        self.shapes.update({shape: corpus.novel_lines(corpus.shape_file(token_dir, shape))
                            for shape in corpus.SHAPES})
        self.bytes = {shape: sum(len(line.encode("utf-8")) for line in lines)
                      for shape, lines in self.shapes.items()}
        self.sentences = corpus.sentences(novel_lines)
        self.token_dir = token_dir

    def run(self, method, shape, threads, passes):
        """Each of `threads` threads segments the shape's lines `passes` times."""
        threads, passes = int(threads), int(passes)
        lines = self.shapes[shape]
        seconds, words = segment_in_threads(getattr(self.jieba, method), lines, threads, passes)
        runs = passes * threads
        return {"seconds": seconds, "calls": len(lines) * runs,
                "bytes": self.bytes[shape] * runs, "words": words}

    def write_words(self):
        """Writes the words of each shape's lines, by both methods, for the peers' agreement."""
        for method in ("cut", "cut_for_search"):
            cut = getattr(self.jieba, method)
            for shape, lines in self.shapes.items():
                corpus.words_file(self.token_dir, method, shape).write_text(
                    json.dumps([cut(line) for line in lines], ensure_ascii=False), "utf-8")
        return {}

    def calls(self, method, sentence, calls):
        """`calls` calls on one thread, on copies of the named sentence made for the run, as for a
        line just read from a file. At most COPIES of them, taken in turn: more would no longer fit
        the caches that the driver's one sentence stays in."""
        calls = int(calls)
        copies = [self.sentences[sentence].encode().decode() for _ in range(min(calls, COPIES))]
        cut = getattr(self.jieba, method)
        seconds, words = timed(lambda: sum(len(cut(copies[call % len(copies)]))
                                           for call in range(calls)))
        return {"seconds": seconds, "calls": calls, "words": words,
                "bytes": len(copies[0].encode())}


def check_same(name, native, python):
    if list(native.items()) != list(python.items()):
        mismatch = next((pair for pair in zip(native.items(), python.items()) if pair[0] != pair[1]),
                        (len(native), len(python)))
        raise AssertionError(f"{name}: pyvexle and the pure-Python encoder differ: {mismatch}")


def run_over(method, token_lists):
    """Calls method on each token list."""

    def run():
        for tokens in token_lists:
            method(tokens)

    before = minor_faults()
    seconds, _ = timed(run)
    return {"seconds": seconds, "tokens": sum(map(len, token_lists)), "calls": len(token_lists),
            "faults": minor_faults() - before}


class Floor:
    """The least an encoder can do for its result: build the same dicts from ready keys and
    floats. Holds the keys and weights of the pure-Python encoder's results, per operation."""

    def __init__(self):
        self.results = {}

    def prepare(self, op, encode, token_lists):
        self.results[op] = ([(list(result), list(result.values()))
                             for result in map(encode, token_lists)],
                            sum(map(len, token_lists)))

    def run(self, op):
        results, tokens = self.results[op]

        def build():
            for keys, weights in results:
                dict(zip(keys, weights))

        before = minor_faults()
        seconds, _ = timed(build)
        return {"seconds": seconds, "tokens": tokens, "calls": len(results),
                "faults": minor_faults() - before}


class Encoding:
    """BM25 on a corpus in two shapes. Parsed anew: train, encode_document and encode_query on
    token lists parsed from the token file for each run, the encoders trained by the last train
    runs serving the encode runs. Pipeline: fresh lists as a tokenizer hands them over, trained into
    a new model, then encoded as documents and as queries."""

    def __init__(self, token_dir, jieba, novel):
        self.token_dir = token_dir
        self.jieba = jieba
        self.novel_lines = corpus.novel_lines(novel)

    def load(self, name, kind, limit):
        """Reads a corpus, and checks that both encoders, trained on its first documents, agree on
        a sample."""
        self.release()
        self.kind = kind
        self.workload = corpus.Workload(self.token_dir, name, kind,
                                        int(limit) if limit != "all" else None)
        native, python = pyvexle.BM25(), PureBM25()
        for document in self.workload.corpus(CHECKED_TRAINING):
            native.train(document)
            python.train(document)
        for document in self.workload.documents()[:CHECKED_DOCUMENTS]:
            check_same("encode_document", native.encode_document(document),
                       python.encode_document(document))
        for query in self.workload.queries()[:CHECKED_QUERIES]:
            check_same("encode_query", native.encode_query(query), python.encode_query(query))
        self.floor.prepare("encode_document", python.encode_document, self.workload.documents())
        self.floor.prepare("encode_query", python.encode_query, self.workload.queries())
        if name == "novel":
            self.pipeline_lists = self._novel_lists(kind)
            self.pipeline_copies = PIPELINE_NOVEL_COPIES
        else:
            lines = self.workload.lines[:PIPELINE_SYNTHETIC_DOCUMENTS]
            self.pipeline_lists = lambda: [corpus.shared_tokens(line, kind) for line in lines]
            self.pipeline_copies = 1
        self._prepare_pipeline_floor()
        return {"documents": len(self.workload.lines), "tokens": self.workload.tokens}

    def _novel_lists(self, kind):
        """The novel's lines as Jieba.cut returns them, or their words numbered through one
        vocabulary, so that equal words are one int object throughout the corpus."""
        if kind == "str":
            return lambda: [words for words in map(self.jieba.cut, self.novel_lines) if words]
        vocabulary = {}
        for line in self.novel_lines:
            for word in self.jieba.cut(line):
                vocabulary.setdefault(word, len(vocabulary))
        return lambda: [[vocabulary[word] for word in words]
                        for words in map(self.jieba.cut, self.novel_lines) if words]

    def _prepare_pipeline_floor(self):
        lists = self.pipeline_lists()
        python = PureBM25()
        for tokens in lists:
            python.train(tokens)
        self.pipeline_floor = Floor()
        self.pipeline_floor.prepare("encode_document", python.encode_document, lists)
        self.pipeline_floor.prepare("encode_query", python.encode_query, lists)
        self.pipeline_floor.prepare("encode_query_8", python.encode_query,
                                    corpus.query_slices(lists, PIPELINE_QUERIES))

    def release(self):
        """Drops the corpus and the trained encoders, and hands their memory back, so that what
        runs next in this worker does not work around them."""
        self.trained = {}
        self.workload = self.kept = self.pipeline_lists = self.pipeline_floor = None
        self.floor = Floor()
        gc.collect()
        trim_heap()

    def parsed(self, op, impl, tokens):
        """One operation on lists parsed anew. train trains a new encoder on the training passes.
        With tokens "new", the lists are parsed anew and kept for one request "same" that parses
        alike. Sharing them is fair: pyvexle caches no str hash, and the pure-Python encoder never
        reads the UTF-8 copy that pyvexle may have cached."""
        if impl == "floor":
            return self.floor.run(op)
        parse = {"train": self.workload.training, "encode_document": self.workload.documents,
                 "encode_query": self.workload.queries}[op]
        lists = self._token_lists(parse, tokens)
        if op == "train":
            self.trained[impl] = ENCODERS[impl]()
            return run_over(self.trained[impl].train, lists)
        if impl not in self.trained:
            raise RuntimeError("train must run before the encoders, on the same corpus")
        return run_over(getattr(self.trained[impl], op), lists)

    def _token_lists(self, parse, tokens):
        if tokens == "new":
            self.kept = parse, parse()
            return self.kept[1]
        (kept_parse, lists), self.kept = self.kept, None
        if kept_parse != parse:
            raise RuntimeError("a request \"same\" must follow a request \"new\" of its kind")
        return lists

    def index(self):
        """What a BM25 library's index of the corpus costs pyvexle: train on every document, then
        encode_document of every document, on lists parsed anew."""
        documents = self.workload.corpus()
        encoder = pyvexle.BM25()

        def build():
            for tokens in documents:
                encoder.train(tokens)
            return [encoder.encode_document(tokens) for tokens in documents]

        seconds, _ = timed(build)
        return {"seconds": seconds, "tokens": sum(map(len, documents))}

    def pipeline(self, impl):
        """Fresh lists for each copy, each copy trained into a new encoder (first use), then the
        same lists encoded as documents, as whole-document queries and as 8-token queries (slices
        of them: second use): one timing per operation, summed over the copies. impl "floor" times
        building the encoders' dicts from ready keys and floats instead."""
        if impl == "floor":
            return {op: self.pipeline_floor.run(op)
                    for op in ("encode_document", "encode_query", "encode_query_8")}
        totals = {}
        for _ in range(self.pipeline_copies):
            lists = self.pipeline_lists()
            queries = corpus.query_slices(lists, PIPELINE_QUERIES)
            encoder = ENCODERS[impl]()
            for op, method, inputs in (("train", encoder.train, lists),
                                       ("encode_document", encoder.encode_document, lists),
                                       ("encode_query", encoder.encode_query, lists),
                                       ("encode_query_8", encoder.encode_query, queries)):
                figures = run_over(method, inputs)
                total = totals.setdefault(op, dict.fromkeys(figures, 0))
                for key, value in figures.items():
                    total[key] += value
        return totals


class Sweep:
    """One document of n distinct tokens, on encoders that already hold them: the same list object
    in every call, so its str hashes are cached, as in a pipeline's second use."""

    def prepare(self, kind, size):
        self.release()
        size = int(size)
        self.document = corpus.distinct_document(kind, size)
        self.calls = max(3, SWEEP_TOKENS // size)
        self.encoders = {impl: make() for impl, make in ENCODERS.items()}
        for encoder in self.encoders.values():
            encoder.train(self.document)
        native, python = self.encoders["native"], self.encoders["python"]
        for op in ("encode_document", "encode_query"):
            check_same(op, getattr(native, op)(self.document), getattr(python, op)(self.document))
            self.floor.prepare(op, getattr(python, op), [self.document] * self.calls)
        return {"calls": self.calls}

    def release(self):
        self.document = self.encoders = None
        self.floor = Floor()
        gc.collect()
        trim_heap()

    def run(self, op, impl):
        if impl == "floor":
            return self.floor.run(op)
        return run_over(getattr(self.encoders[impl], op), [self.document] * self.calls)

    def first_use(self, impl, kind):
        """FIRST_USE_CALLS new encoders, each trained on its own copy of one document of
        FIRST_USE_SIZE distinct tokens, parsed anew."""
        self.release()
        text = " ".join(map(str, corpus.distinct_document(kind, FIRST_USE_SIZE)))
        parse = str.split if kind == "str" else corpus.parse_int
        documents = [parse(text) for _ in range(FIRST_USE_CALLS)]
        encoders = iter([ENCODERS[impl]() for _ in documents])
        return run_over(lambda tokens: next(encoders).train(tokens), documents)


class ModelFile:
    """dump and load of a model of corpus.MODEL_TOKENS distinct tokens, beside Python's json module
    on the same statistics and a raw read of the file."""

    def __init__(self, token_dir):
        self.path = Path(token_dir) / "model.json"
        self.json_path = Path(token_dir) / "model.json-module.json"

    def prepare(self, *released):
        """Writes the model file with pyvexle and reads its statistics with json, once the other
        runs have released what they held."""
        for holder in released:
            holder.release()
        self.encoder = pyvexle.BM25()
        self.encoder.load(json.dumps(corpus.model_statistics()))
        self.encoder.dump(str(self.path))
        self.statistics = read_json(self.path)
        self.size = self.path.stat().st_size
        return {"bytes": self.size}

    def dump(self, impl):
        """Writes the statistics."""
        write = {"native": lambda: self.encoder.dump(str(self.path)),
                 "json.dump": lambda: write_json(self.statistics, self.json_path, json.dump),
                 "json.dumps": lambda: write_json(self.statistics, self.json_path, dump_whole)}
        seconds, _ = timed(write[impl])
        return {"seconds": seconds, "bytes": self.size}

    def load(self, impl):
        """Reads the model file."""
        read = {"native": load_model, "json.load": read_json, "raw": Path.read_bytes}[impl]
        seconds, _ = timed(read, self.path)
        return {"seconds": seconds, "bytes": self.size}


def load_model(path):
    encoder = pyvexle.BM25()
    encoder.load(path.read_text(encoding="utf-8"))
    return encoder


def read_json(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def write_json(statistics, path, dump):
    with open(path, "w", encoding="utf-8") as file:
        dump(statistics, file)


def dump_whole(statistics, file):
    """json.dump writes piece by piece in Python; one json.dumps runs its C encoder."""
    file.write(json.dumps(statistics))


def load_memory(path):
    """Loads the model file into a new encoder: bytes of the file, of the loaded table, and of the
    peak above the table while loading. The heap is trimmed before each reading, so that memory
    freed by the load does not count as the table's."""
    text = path.read_text(encoding="utf-8")
    encoder = pyvexle.BM25()
    gc.collect()
    trim_heap()
    before = resident_bytes()
    reset_peak_resident()
    encoder.load(text)
    trim_heap()
    after = resident_bytes()
    return {"file_bytes": path.stat().st_size, "table_bytes": after - before,
            "peak_above_table_bytes": peak_resident_bytes() - after}


def trim_heap():
    """Hands the C heap's free pages back to the system (glibc's malloc_trim)."""
    ctypes.CDLL(None).malloc_trim(0)


def construct(dict_dir):
    before = resident_bytes()
    seconds, jieba = timed(make_jieba, dict_dir)
    grown = resident_bytes() - before  # while jieba is alive
    return {"seconds": seconds, "rss_growth_bytes": grown}


def memory(impl, path, limit):
    encoder = ENCODERS[impl]()
    gc.collect()
    before = resident_bytes()
    with open(path, encoding="utf-8") as lines:
        for line in itertools.islice(lines, None if limit == "all" else int(limit)):
            encoder.train(line.split())
    gc.collect()
    grown = resident_bytes() - before
    return {"rss_growth_bytes": grown,
            "distinct_tokens": len(encoder._doc_token_frequency) if impl == "python" else 0}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dict-dir", required=True)
    parser.add_argument("--novel", required=True)
    parser.add_argument("--token-dir", required=True)
    parser.add_argument("mode", choices=["serve", "construct", "memory", "load-memory"])
    parser.add_argument("args", nargs="*")
    args = parser.parse_args()
    if args.mode == "construct":
        print(json.dumps(construct(args.dict_dir)))
    elif args.mode == "load-memory":
        print(json.dumps(load_memory(ModelFile(args.token_dir).path)))
    elif args.mode == "memory":
        impl, name, limit = args.args
        print(json.dumps(memory(impl, corpus.token_file(args.token_dir, name, "str"), limit)))
    else:
        segmentation = Segmentation(args.dict_dir, args.novel, args.token_dir)
        encoding = Encoding(args.token_dir, segmentation.jieba, args.novel)
        sweep = Sweep()
        model_file = ModelFile(args.token_dir)
        serve({"cut": lambda *a: segmentation.run("cut", *a),
               "cut_for_search": lambda *a: segmentation.run("cut_for_search", *a),
               "calls": segmentation.calls, "words": segmentation.write_words,
               "load": encoding.load, "index": encoding.index, "parsed": encoding.parsed,
               "pipeline": encoding.pipeline,
               "sweep_prepare": sweep.prepare, "sweep": sweep.run, "first_use": sweep.first_use,
               "model_file": lambda: model_file.prepare(encoding, sweep), "dump": model_file.dump,
               "load_model": model_file.load})


if __name__ == "__main__":
    main()
