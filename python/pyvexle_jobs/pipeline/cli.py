"""Segment, train and encode a corpus on Dask. The corpus is read in partitions; each partition is
segmented and trained in a task of its own, and the statistics of the partitions are merged in a
tree into one model. A second pass encodes every line with that model.

By default the run starts a dask.distributed LocalCluster of worker processes on this machine;
--scheduler ADDRESS runs it on a running cluster instead, through the same code.

Written into --output: model.json, the merged model (BM25.load reads it), and vectors/part-*.jsonl,
one JSON line per line of the corpus, in the corpus's order (files in the order given, each once,
the files of a glob in sorted order; the parts in the order of their numbers): the document's
vector as an object from token to weight, {} for a line without words, and null for a line that
is not valid UTF-8. Such a line is skipped, counted and reported; the other lines of its partition
are used as usual."""
import contextlib
import functools
import math
import operator
import os
import sys
import time
from pathlib import Path

import cloudpickle
import dask
import dask.bag as db
from dask.diagnostics import ProgressBar
from dask.multiprocessing import get_context, initialize_worker_process
from fsspec.core import get_fs_token_paths
from fsspec.utils import infer_compression

from pyvexle_jobs.model_file import build_model
from pyvexle_jobs.pipeline import probe, tasks
from pyvexle_jobs.segmenter import add_bm25_arguments, argument_parser, process_jieba, words

LOCAL_CLUSTER = "local-cluster"
LOCAL_SCHEDULERS = ("processes", "threads", "synchronous")
BLOCK_BYTES = 64 * 2**20  # the most that one partition reads, when --partitions is not given
# The probes run where this package may be missing: they travel whole.
cloudpickle.register_pickle_by_value(probe)


def block_size(sizes, partitions):
    """The largest block size at which read_text cuts files of these sizes into at least
    `partitions` blocks: Dask cuts each nonempty file into max(1, size // block size) blocks."""
    low, high = 1, max(sizes)
    while low < high:
        middle = (low + high + 1) // 2
        if sum(max(1, size // middle) for size in sizes if size) >= partitions:
            low = middle
        else:
            high = middle - 1
    return low


def corpus_files(paths):
    """The files that the paths or globs name, each once, in order (those of a glob sorted), and
    their sizes; exits with an error line for a path or glob that names no file."""
    files = []
    for path in paths:
        fs, _, found = get_fs_token_paths(path)
        if not found or not all(map(fs.isfile, found)):
            sys.exit(f"error: no corpus file {path}")
        files += found
    files = list(dict.fromkeys(files))  # a file that two of the paths name is read once
    sizes = [fs.size(f) for f in files]
    if not any(sizes):
        sys.exit(f"no text in {' '.join(paths)}")
    return files, sizes


def read_corpus(files, sizes, partitions, threads):
    """The lines of the files without their line breaks, nor the byte-order mark of a file's
    first line, cut into at least `partitions` partitions of similar size (by default two per
    thread that runs tasks), or one per file when one is compressed. Bytes that are not UTF-8 are
    kept as surrogate escapes."""
    if partitions is None:
        partitions = max(2 * threads, math.ceil(sum(sizes) / BLOCK_BYTES))
    chunked = not any(infer_compression(f) for f in files)
    blocksize = block_size(sizes, partitions) if chunked else None
    blocks = []
    # File by file, so that the first block of each is known; read_text cuts an empty file into
    # no blocks when it cuts files.
    for f in (f for f, size in zip(files, sizes) if size or not chunked):
        first, *rest = db.read_text([f], blocksize=blocksize, encoding="utf-8",
                                    errors="surrogateescape", linedelimiter="\n",
                                    collection=False)
        blocks += [dask.delayed(tasks.without_first_mark)(first), *rest]
    return db.from_delayed(blocks).map(operator.methodcaller("rstrip", "\r\n"))


def start_cluster(args, stack):
    """A client of the cluster that --scheduler names, or of a new LocalCluster of --workers
    processes, whose every worker can run the pipeline's tasks: its evaluate function, and the
    number of threads of its workers."""
    try:
        from dask.distributed import Client, LocalCluster, progress
    except ImportError as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        sys.exit(f"--scheduler {args.scheduler} needs dask.distributed, which does not import "
                 f"here ({reason}); use one of the local schedulers: {', '.join(LOCAL_SCHEDULERS)}")
    if args.scheduler == LOCAL_CLUSTER:
        # One thread per worker: a BM25 holds the interpreter lock for each whole call.
        cluster = stack.enter_context(LocalCluster(
            n_workers=args.workers or os.cpu_count(), threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address="127.0.0.1:8787"))
        client = stack.enter_context(Client(cluster))
    else:
        client = stack.enter_context(Client(args.scheduler))
    # Each worker imports the tasks by name: one that cannot is reported with its address.
    checks = client.run(probe.check_worker, args.dict_dir)
    failures = {address: why for address, why in checks.items() if why is not None}
    if failures:
        sys.exit("; ".join(f"worker {address} cannot run the tasks: {why}"
                           for address, why in sorted(failures.items())))
    # The scheduler's web server runs without bokeh too, to say that it has no dashboard.
    dashboard = (f"dashboard {client.dashboard_link}" if client.run_on_scheduler(probe.has_bokeh)
                 else "no dashboard (bokeh is not installed where the scheduler runs)")
    workers = client.scheduler_info()["workers"].values()
    print(f"scheduler {client.scheduler.address}, {len(workers)} workers; {dashboard}",
          file=sys.stderr)

    def evaluate(*collections):
        futures = client.compute(list(collections))
        with contextlib.redirect_stdout(sys.stderr):  # where the progress bar draws
            progress(futures)
        print(file=sys.stderr)
        try:
            return client.gather(futures)
        except Exception as error:
            sys.exit(f"the run failed on the cluster: {type(error).__name__}: {error}")

    return evaluate, sum(w["nthreads"] for w in workers)


def start_local(args, stack):
    """The evaluate function of a local scheduler, which draws Dask's progress bar on standard
    error for each pass that lasts more than a second, and its number of threads."""
    options = {"scheduler": args.scheduler, "num_workers": args.workers}
    if args.scheduler == "processes":
        # One pool for all the passes, so that each worker process builds its Jieba once.
        pool = get_context().Pool(args.workers or os.cpu_count(),
                                  initializer=initialize_worker_process)
        # chunksize 1: Dask otherwise hands a worker up to 6 ready tasks at once, so that 8
        # partitions on 2 workers run as 6 and 2.
        options = {"scheduler": "processes", "pool": stack.enter_context(pool), "chunksize": 1}

    def evaluate(*collections):
        with ProgressBar(out=sys.stderr, minimum=1.0):
            return list(dask.compute(*collections, **options))

    threads = 1 if args.scheduler == "synchronous" else args.workers or os.cpu_count() or 1
    return evaluate, threads


def main(argv=None, prog=None):
    """Runs the pipeline with the options of argv (by default the process's arguments); prog names
    the command in its usage (by default the name of the script that runs)."""
    parser = argument_parser(__doc__, many_corpora=True, prog=prog)
    parser.add_argument("--output", required=True, help="directory to write model.json and "
                        "vectors/ into (vectors/part-*.jsonl files of an earlier run are removed)")
    parser.add_argument("--partitions", type=int, help="the least number of partitions to cut "
                        "the corpus into (default: two per worker thread, or more so that each "
                        f"reads at most {BLOCK_BYTES >> 20} MiB)")
    parser.add_argument("--scheduler", default=LOCAL_CLUSTER, help=f"{LOCAL_CLUSTER} (the "
                        "default: a dask.distributed LocalCluster of --workers processes), "
                        f"{', '.join(LOCAL_SCHEDULERS)} (Dask's local schedulers), or the address "
                        "of a dask.distributed scheduler, such as tcp://HOST:8786")
    parser.add_argument("--workers", type=int, help="worker processes of local-cluster and "
                        "processes, threads of threads (default: one per core)")
    parser.add_argument("--split-every", type=int, default=8, help="partitions merged per task "
                        "of the tree reduction (default: 8)")
    add_bm25_arguments(parser)
    parser.add_argument("--query", help="print the documents that match this text best")
    parser.add_argument("--top", type=int, default=5, help="documents to print for --query")
    args = parser.parse_args(argv)
    local = args.scheduler in LOCAL_SCHEDULERS + (LOCAL_CLUSTER,)
    if args.workers is not None and not local:
        parser.error("--workers is for the local schedulers; a cluster has the workers it has")
    # Dask's tree reduction never ends with 1, and fails with less.
    if args.split_every < 2:
        parser.error(f"argument --split-every: must be at least 2, not {args.split_every}")
    # Absolute, so that workers whose working directory differs read and write the same files.
    args.output = os.path.abspath(args.output)
    if args.dict_dir is not None:
        args.dict_dir = os.path.abspath(args.dict_dir)

    check_output(args.output)
    files, sizes = corpus_files(args.corpus)

    started = time.perf_counter()
    # Built first, so that a dictionary that cannot be used fails at once, with the error that
    # names it, before any partition runs; it also segments the query.
    jieba = process_jieba(args.dict_dir)
    with contextlib.ExitStack() as stack:
        if args.scheduler in LOCAL_SCHEDULERS:
            evaluate, threads = start_local(args, stack)
        else:
            evaluate, threads = start_cluster(args, stack)
        summary = run(args, files, sizes, jieba, evaluate, threads)
    print(f"{summary}; {time.perf_counter() - started:.1f} seconds")


def check_output(output):
    """Exits with an error line if the directory output, or its vectors/, cannot be made because
    a path on the way is not a directory."""
    path = Path(output, "vectors")
    while not path.exists() and path != path.parent:
        path = path.parent
    if not path.is_dir():
        sys.exit(f"error: --output {output}: {path} is not a directory")


def run(args, files, sizes, jieba, evaluate, threads):
    """Reads, trains, merges, writes the model, encodes, writes the vectors and answers the query;
    returns the summary of the run."""
    lines = read_corpus(files, sizes, args.partitions, threads)
    train = functools.partial(tasks.train_partition, dict_dir=args.dict_dir, b=args.b,
                              k1=args.k1)
    [(statistics, skipped)] = evaluate(lines.reduction(train, tasks.merge_partitions,
                                                       split_every=args.split_every))
    if statistics is None or statistics.documents == 0:
        sys.exit(f"no documents in {' '.join(args.corpus)}")

    output = Path(args.output)
    vectors = output / "vectors"
    vectors.mkdir(parents=True, exist_ok=True)
    model_path = output / "model.json"
    model = build_model(statistics)
    try:
        model.dump(str(model_path))
    except RuntimeError as error:  # such as a full disk; the model file before it stays whole
        sys.exit(f"error: {model_path}: {error}")
    for stale in [*vectors.glob("part-*.jsonl"), *vectors.glob(".part-*.tmp")]:
        stale.unlink()
    digits = max(5, len(str(lines.npartitions - 1)))
    paths = [str(vectors / f"part-{n:0{digits}d}.jsonl") for n in range(lines.npartitions)]
    # Every task loads the model file's text, as later readers of the file will; the graph holds
    # it once.
    model_text = dask.delayed(model_path.read_bytes())
    write = dask.delayed(tasks.write_part)
    parts = evaluate(*(write(part, path, args.dict_dir, model_text)
                       for part, path in zip(lines.to_delayed(), paths)))
    # Left by tasks that died with their worker, and ran again elsewhere.
    for leftover in vectors.glob(".part-*.tmp"):
        leftover.unlink()

    if args.query:
        weights = model.encode_query(words(jieba, args.query))
        written = db.read_text(parts, blocksize=None, encoding="utf-8")
        best = (db.zip(lines, written).map(tasks.score, weights).filter(lambda s: s[0] > 0.0)
                .topk(args.top, key=operator.itemgetter(0)))
        [found] = evaluate(best)
        print(f"query {args.query!r} -> {' / '.join(weights)}")
        for weight, line in found:
            print(f"  {weight:.4f}  {line[:48]}{'…' if len(line) > 48 else ''}")

    return (f"{statistics.documents} documents, {statistics.length} tokens, {lines.npartitions} "
            f"partitions; lines skipped as not UTF-8: {skipped}")

