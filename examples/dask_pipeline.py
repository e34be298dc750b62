"""Segment, train and encode a corpus on Dask. The corpus is read in partitions; each partition is
segmented and trained in a task of its own, and the statistics of the partitions are merged in a
tree into one model. A second pass encodes every line with that model.

Written into --output: model.json, the merged model (BM25.load reads it), and vectors/part-*.jsonl,
one JSON line per line of the corpus, in the corpus's order (files in the order given, each once,
the files of a glob in sorted order; the parts in the order of their numbers): the document's
vector as an object from token to weight, {} for a line without words, and null for a line that
is not valid UTF-8. Such a line is skipped, counted and reported; the other lines of its partition
are used as usual."""
import contextlib
import functools
import json
import math
import operator
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import dask
import dask.bag as db
from dask.diagnostics import ProgressBar
from dask.multiprocessing import get_context, initialize_worker_process
from fsspec.core import get_fs_token_paths
from fsspec.utils import infer_compression

import model_merge
import pyvexle
import segmenter
from model_merge import build_model, merge, read_statistics
from segmenter import argument_parser, process_jieba, words

LOCAL_SCHEDULERS = ("processes", "threads", "synchronous")
BLOCK_BYTES = 64 * 2**20  # the most that one partition reads, when --partitions is not given


def is_undecodable(line):
    """True iff the line, read with surrogateescape, held bytes that are not UTF-8."""
    try:
        line.encode("utf-8")
    except UnicodeEncodeError:
        return True
    return False


def train_partition(lines, dict_dir, b, k1):
    """The statistics of the documents among the lines, and the number of undecodable lines."""
    jieba = process_jieba(dict_dir)
    bm25 = pyvexle.BM25(b, k1)
    length = skipped = 0
    for line in lines:
        if is_undecodable(line):
            skipped += 1
            continue
        tokens = words(jieba, line)
        if tokens:
            bm25.train(tokens)
            length += len(tokens)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "partition.json")
        bm25.dump(path)
        statistics = read_statistics(Path(path).read_bytes())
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
        if is_undecodable(line):
            yield "null"
        else:
            yield json.dumps(bm25.encode_document(words(jieba, line)), ensure_ascii=False)


def score(pair, weights):
    """The dot product of the query's weights and the vector of a (line, JSON line) pair, with
    the line."""
    line, vector = pair
    document = json.loads(vector) or {}
    return sum(w * document.get(t, 0.0) for t, w in weights.items()), line


def block_size(sizes, partitions):
    """The largest block size at which read_text cuts files of these sizes into at least
    `partitions` blocks: it cuts each nonempty file into max(1, size // block size) of them."""
    low, high = 1, max(sizes)
    while low < high:
        middle = (low + high + 1) // 2
        if sum(max(1, size // middle) for size in sizes if size) >= partitions:
            low = middle
        else:
            high = middle - 1
    return low


def read_corpus(paths, partitions):
    """The lines of the files (paths or globs) without their line breaks, cut into at least
    `partitions` partitions of similar size, or one per file when one is compressed. Bytes that
    are not UTF-8 are kept as surrogate escapes."""
    fs, _, files = get_fs_token_paths(paths)
    files = list(dict.fromkeys(files))  # a file that two of the paths name is read once
    sizes = [fs.size(f) for f in files]
    if not any(sizes):
        sys.exit(f"no text in {' '.join(paths)}")
    if partitions is None:
        partitions = max(2 * (os.cpu_count() or 1), math.ceil(sum(sizes) / BLOCK_BYTES))
    chunked = not any(infer_compression(f) for f in files)
    lines = db.read_text(files, blocksize=block_size(sizes, partitions) if chunked else None,
                         encoding="utf-8", errors="surrogateescape", linedelimiter="\n")
    return lines.map(operator.methodcaller("rstrip", "\r\n"))


def connect(address):
    """A dask.distributed client of the scheduler at address, whose workers get this example's
    helper modules."""
    try:
        from dask.distributed import Client
    except ImportError as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        sys.exit(f"--scheduler {address} needs dask.distributed, which does not import here "
                 f"({reason}); use one of the local schedulers: {', '.join(LOCAL_SCHEDULERS)}")
    client = Client(address)
    for module in (segmenter, model_merge):
        client.upload_file(module.__file__)
    return client


def compute_options(args, stack):
    """The keyword arguments of compute that run it on --scheduler with --workers, and a context
    that shows the progress of a computation. What must be closed at the end goes on stack."""
    if args.scheduler not in LOCAL_SCHEDULERS:
        # The cluster's dashboard shows the progress.
        return {"scheduler": stack.enter_context(connect(args.scheduler))}, contextlib.nullcontext
    progress = functools.partial(ProgressBar, out=sys.stderr, minimum=1.0)
    if args.scheduler != "processes":
        return {"scheduler": args.scheduler, "num_workers": args.workers}, progress
    # One pool for all the passes, so that each worker process builds its Jieba once.
    pool = ProcessPoolExecutor(args.workers or os.cpu_count(), mp_context=get_context(),
                               initializer=initialize_worker_process)
    # chunksize 1: the scheduler otherwise hands a worker up to 6 ready tasks at once, so that 8
    # partitions on 2 workers run as 6 and 2, and one worker idles for most of the pass.
    return {"scheduler": args.scheduler, "pool": stack.enter_context(pool), "chunksize": 1}, progress


def main():
    parser = argument_parser(__doc__, many_corpora=True)
    parser.add_argument("--output", required=True, help="directory to write model.json and "
                        "vectors/ into (vectors/part-*.jsonl files of an earlier run are removed)")
    parser.add_argument("--partitions", type=int, help="the least number of partitions to cut "
                        "the corpus into (default: two per core, or more so that each reads at "
                        f"most {BLOCK_BYTES >> 20} MiB)")
    parser.add_argument("--scheduler", default="processes", help=f"{', '.join(LOCAL_SCHEDULERS)} "
                        "(default: processes), or the address of a dask.distributed scheduler")
    parser.add_argument("--workers", type=int, help="processes or threads of a local scheduler "
                        "(default: one per core)")
    parser.add_argument("--split-every", type=int, default=8, help="partitions merged per task "
                        "of the tree reduction (default: 8)")
    parser.add_argument("--b", type=float, default=0.75, help="BM25's b (default: 0.75)")
    parser.add_argument("--k1", type=float, default=1.2, help="BM25's k1 (default: 1.2)")
    parser.add_argument("--query", help="print the documents that match this text best")
    parser.add_argument("--top", type=int, default=5, help="documents to print for --query")
    args = parser.parse_args()

    started = time.perf_counter()
    # Built first, so that a dictionary that cannot be used fails at once, with the error that
    # names it, before any partition runs; it also segments the query.
    jieba = process_jieba(args.dict_dir)
    with contextlib.ExitStack() as stack:
        compute, progress = compute_options(args, stack)
        summary = run(args, jieba, compute, progress)
    print(f"{summary}; {time.perf_counter() - started:.1f} seconds")


def run(args, jieba, compute, progress):
    """Reads, trains, merges, writes the model, encodes, writes the vectors and answers the query;
    returns the summary of the run."""
    lines = read_corpus(args.corpus, args.partitions)
    train = functools.partial(train_partition, dict_dir=args.dict_dir, b=args.b, k1=args.k1)
    with progress():
        statistics, skipped = lines.reduction(train, merge_partitions,
                                              split_every=args.split_every).compute(**compute)
    if statistics is None or statistics.documents == 0:
        sys.exit(f"no documents in {' '.join(args.corpus)}")

    output = Path(args.output)
    (output / "vectors").mkdir(parents=True, exist_ok=True)
    model_path = output / "model.json"
    model = build_model(statistics)
    model.dump(str(model_path))
    for stale in (output / "vectors").glob("part-*.jsonl"):
        stale.unlink()
    digits = max(5, len(str(lines.npartitions - 1)))
    # Every task loads the model file's text, as later readers of the file will. A cluster gets
    # it once, as a value of its own; local tasks get it inline, which lets Dask read and encode
    # the lines of a partition in one task.
    model_text = model_path.read_bytes()
    if args.scheduler not in LOCAL_SCHEDULERS:
        model_text = dask.delayed(model_text)
    vectors = lines.map_partitions(encode_partition, args.dict_dir, model_text)
    with progress():
        parts = vectors.to_textfiles(str(output / "vectors" / "part-*.jsonl"),
                                     name_function=f"{{:0{digits}d}}".format, encoding="utf-8",
                                     last_endline=True, **compute)

    if args.query:
        weights = model.encode_query(words(jieba, args.query))
        written = db.read_text(sorted(parts), blocksize=None, encoding="utf-8")
        best = (db.zip(lines, written).map(score, weights).filter(lambda s: s[0] > 0.0)
                .topk(args.top, key=operator.itemgetter(0)))
        with progress():
            found = best.compute(**compute)
        print(f"query {args.query!r} -> {' / '.join(weights)}")
        for weight, line in found:
            print(f"  {weight:.4f}  {line[:48]}{'…' if len(line) > 48 else ''}")

    return (f"{statistics.documents} documents, {statistics.length} tokens, {lines.npartitions} "
            f"partitions; lines skipped as not UTF-8: {skipped}")


if __name__ == "__main__":
    main()
