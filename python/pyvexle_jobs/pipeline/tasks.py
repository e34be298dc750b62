"""The tasks of the Dask pipeline, which its workers import by name: a file's first lines without
its byte-order mark, a partition's statistics, their merge, and a partition's vectors written to a
part file."""
import contextlib
import json
import os
import uuid

import pyvexle
from pyvexle_jobs.model_file import merge, model_bytes, read_statistics
from pyvexle_jobs.segmenter import is_utf8, process_jieba, without_byte_order_mark, words


def without_first_mark(lines):
    """The lines of a file's first block, the first without the file's byte-order mark."""
    return [without_byte_order_mark(lines[0]), *lines[1:]] if lines else lines


def train_partition(lines, dict_dir, b, k1):
    """The statistics of the documents among the lines, and the number of undecodable lines."""
    jieba = process_jieba(dict_dir)
    bm25 = pyvexle.BM25(b, k1)
    length = skipped = 0
    for line in lines:
        if not is_utf8(line):
            skipped += 1
            continue
        tokens = words(jieba, line)
        if tokens:
            bm25.train(tokens)
            length += len(tokens)
    statistics = read_statistics(model_bytes(bm25))
    statistics.length = length  # exact here; the file keeps only a rounded average
    return statistics, skipped


def merge_partitions(results):
    """Merges (statistics, undecodable lines) pairs into one; (None, 0) if there are none."""
    results = list(results)
    if not results:
        return None, 0
    return merge(s for s, _ in results), sum(skipped for _, skipped in results)


def encode_partition(lines, dict_dir, model_text):
    """The JSON line of each line: its document's vector, {} if it has no words, null if it is
    undecodable."""
    jieba = process_jieba(dict_dir)
    bm25 = pyvexle.BM25()
    bm25.load(model_text)
    for line in lines:
        if not is_utf8(line):
            yield "null"
        else:
            yield json.dumps(bm25.encode_document(words(jieba, line)), ensure_ascii=False)


def write_part(lines, path, dict_dir, model_text):
    """Writes the JSON line of each line into path; returns path. The lines go to a temporary file
    beside it that replaces path once whole, so that path never holds part of a part, whichever
    task writes it: a task that a dead worker left half done runs again on another."""
    directory, name = os.path.split(path)
    temporary = os.path.join(directory, f".{name}.{uuid.uuid4().hex}.tmp")
    try:
        with open(temporary, "x", encoding="utf-8") as out:
            for vector in encode_partition(lines, dict_dir, model_text):
                out.write(vector + "\n")
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return path


def score(pair, weights):
    """The dot product of the query's weights and the vector of a (line, JSON line) pair, with
    the line."""
    line, vector = pair
    document = json.loads(vector) or {}
    return sum(w * document.get(t, 0.0) for t, w in weights.items()), line
