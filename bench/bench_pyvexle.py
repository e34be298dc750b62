"""Benchmark worker for pyvexle and the pure-Python encoder, under the venv's Python 3.9.

  serve                  answers the runner's timing requests (see worker.py)
  construct              builds one Jieba in this fresh process: "SECONDS RSS_GROWTH_BYTES"
  load-memory            loads the model file that serve wrote into a new encoder: "FILE_BYTES
                         TABLE_BYTES PEAK_ABOVE_TABLE_BYTES"
  memory IMPL CORPUS LIMIT
                         trains an encoder on the first LIMIT (or all) lines of a str token file:
                         "RSS_GROWTH_BYTES DISTINCT_TOKENS" (the distinct count from python only)
"""
import argparse
import ctypes
import gc
import itertools
import json
import threading
from pathlib import Path

import corpus
import pyvexle
from pure_bm25 import PureBM25
from worker import peak_resident_bytes, reset_peak_resident, resident_bytes, serve, timed

ENCODERS = {"native": pyvexle.BM25, "python": PureBM25}
CHECKED_TRAINING = 2_000
CHECKED_DOCUMENTS = 200
CHECKED_QUERIES = 2_000


def make_jieba(dict_dir):
    return pyvexle.Jieba(*(str(Path(dict_dir) / name) for name in corpus.DICTIONARY_FILES))


class Segmentation:
    """Jieba.cut and cut_for_search over the novel, one call a line, on one shared Jieba."""

    def __init__(self, dict_dir, novel):
        self.jieba = make_jieba(dict_dir)
        self.lines = corpus.novel_lines(novel)
        self.bytes = sum(len(line.encode("utf-8")) for line in self.lines)

    def run(self, method, threads, passes):
        """Each of `threads` threads segments the novel `passes` times: seconds, bytes, words."""
        threads, passes = int(threads), int(passes)
        cut = getattr(self.jieba, method)
        words = [0] * threads

        def segment(slot):
            count = 0
            for _ in range(passes):
                for line in self.lines:
                    count += len(cut(line))
            words[slot] = count

        workers = [threading.Thread(target=segment, args=(slot,)) for slot in range(threads)]
        seconds, _ = timed(run_all, workers)
        return seconds, self.bytes * passes * threads, sum(words)


def run_all(threads):
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def check_same(name, native, python):
    if list(native.items()) != list(python.items()):
        mismatch = next((pair for pair in zip(native.items(), python.items()) if pair[0] != pair[1]),
                        (len(native), len(python)))
        raise AssertionError(f"{name}: pyvexle and the pure-Python encoder differ: {mismatch}")


class Encoding:
    """BM25 train, encode_document and encode_query, for pyvexle and the pure-Python encoder. The
    encoders trained by the last train runs serve the encode runs."""

    def __init__(self, token_dir):
        self.token_dir = token_dir

    def load(self, name, kind, limit):
        """Reads a corpus, and checks that both encoders, trained on its first documents, agree on
        a sample: documents, tokens."""
        self.release()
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
        return len(self.workload.lines), self.workload.tokens

    def release(self):
        """Drops the corpus and the trained encoders, and hands their memory back, so that what
        runs next in this worker does not work around them."""
        self.trained = {}
        self.workload = self.kept = None
        gc.collect()
        trim_heap()

    def train(self, impl, tokens):
        """Trains a new encoder on the training passes: seconds, tokens."""
        encoder = ENCODERS[impl]()
        answer = run_over(encoder.train, self._token_lists(self.workload.training, tokens))
        self.trained[impl] = encoder
        return answer

    def encode_document(self, impl, tokens):
        return run_over(self._trained(impl).encode_document,
                        self._token_lists(self.workload.documents, tokens))

    def encode_query(self, impl, tokens):
        return run_over(self._trained(impl).encode_query,
                        self._token_lists(self.workload.queries, tokens))

    def _token_lists(self, parse, tokens):
        """With tokens "new", lists parsed anew, kept for one request "same" that parses alike.
        Sharing them is fair: pyvexle caches no str hash, and the pure-Python encoder never reads
        the UTF-8 copy that pyvexle may have cached."""
        if tokens == "new":
            self.kept = parse, parse()
            return self.kept[1]
        (kept_parse, lists), self.kept = self.kept, None
        if kept_parse != parse:
            raise RuntimeError("a request \"same\" must follow a request \"new\" of its kind")
        return lists

    def _trained(self, impl):
        if impl not in self.trained:
            raise RuntimeError("train must run before the encoders, on the same corpus")
        return self.trained[impl]


def run_over(method, token_lists):
    """Calls method on each token list: seconds, tokens."""

    def run():
        for tokens in token_lists:
            method(tokens)

    seconds, _ = timed(run)
    return seconds, sum(map(len, token_lists))


class ModelFile:
    """dump and load of a model of corpus.MODEL_TOKENS distinct tokens, beside Python's json module
    on the same statistics and a raw read of the file."""

    def __init__(self, token_dir):
        self.path = Path(token_dir) / "model.json"
        self.json_path = Path(token_dir) / "model.json-module.json"

    def prepare(self, encoding):
        """Writes the model file with pyvexle and reads its statistics with json, once the
        encoding runs have released what they held: its size."""
        encoding.release()
        self.encoder = pyvexle.BM25()
        self.encoder.load(json.dumps(corpus.model_statistics()))
        self.encoder.dump(str(self.path))
        self.statistics = read_json(self.path)
        self.size = self.path.stat().st_size
        return (self.size,)

    def dump(self, impl):
        """Writes the statistics: seconds, bytes of the model file."""
        write = {"native": lambda: self.encoder.dump(str(self.path)),
                 "json.dump": lambda: write_json(self.statistics, self.json_path, json.dump),
                 "json.dumps": lambda: write_json(self.statistics, self.json_path, dump_whole)}
        seconds, _ = timed(write[impl])
        return seconds, self.size

    def load(self, impl):
        """Reads the model file: seconds, its bytes."""
        read = {"native": load_model, "json.load": read_json, "raw": Path.read_bytes}[impl]
        seconds, _ = timed(read, self.path)
        return seconds, self.size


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
    return path.stat().st_size, after - before, peak_resident_bytes() - after


def trim_heap():
    """Hands the C heap's free pages back to the system (glibc's malloc_trim)."""
    ctypes.CDLL(None).malloc_trim(0)


def construct(dict_dir):
    before = resident_bytes()
    seconds, jieba = timed(make_jieba, dict_dir)
    grown = resident_bytes() - before  # while jieba is alive
    return seconds, grown


def memory(impl, path, limit):
    encoder = ENCODERS[impl]()
    gc.collect()
    before = resident_bytes()
    with open(path, encoding="utf-8") as lines:
        for line in itertools.islice(lines, None if limit == "all" else int(limit)):
            encoder.train(line.split())
    gc.collect()
    grown = resident_bytes() - before
    return grown, len(encoder.frequency) if impl == "python" else 0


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
        print(*construct(args.dict_dir))
    elif args.mode == "load-memory":
        print(*load_memory(ModelFile(args.token_dir).path))
    elif args.mode == "memory":
        impl, name, limit = args.args
        print(*memory(impl, corpus.token_file(args.token_dir, name, "str"), limit))
    else:
        segmentation = Segmentation(args.dict_dir, args.novel)
        encoding = Encoding(args.token_dir)
        model_file = ModelFile(args.token_dir)
        serve({"cut": lambda *a: segmentation.run("cut", *a),
               "cut_for_search": lambda *a: segmentation.run("cut_for_search", *a),
               "load": encoding.load, "train": encoding.train,
               "encode_document": encoding.encode_document, "encode_query": encoding.encode_query,
               "model_file": lambda: model_file.prepare(encoding), "dump": model_file.dump,
               "load_model": model_file.load})


if __name__ == "__main__":
    main()
