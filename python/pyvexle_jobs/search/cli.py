"""Search a corpus kept in SQLite: index its lines, add more, re-encode them, and answer queries.

A document is one line of a UTF-8 corpus file. Its id is its line number (from 1) across the files
of one `index`; `add` continues after the largest id that the database holds. Its words are those of
Jieba.cut without whitespace. A line that is not UTF-8 is skipped and counted, and keeps its id; a
line without words is stored but never found.

The database holds the text and the words of every document, the BM25 model file's text and an
inverted index of the document vectors. A document's weight for a token depends only on how often
the token occurs in it and on its length, given the model: so a posting stores the document's id
and the class (occurrences, length) of its weight, and each run of postings stores the weight of
each of its classes, which BM25.encode_document computes. Documents arrive in batches, each of
which adds its documents and their postings (a new run); a transaction commits whole batches with
the model trained on them. Re-encoding every document with a newer model recomputes the weights of
the classes only. See docs/search.md.
"""
import argparse
import contextlib
import os
import signal
import sqlite3
import sys
import time

import pyvexle
from pyvexle_jobs.search.corpus import BATCH_CHARACTERS, file_lines
from pyvexle_jobs.search.ingest import ingest, reweigh
from pyvexle_jobs.search.searcher import Searcher
from pyvexle_jobs.search.store import Database, Refused, existing, log, writing
from pyvexle_jobs.search.workers import Workers
from pyvexle_jobs.segmenter import add_bm25_arguments, build_jieba, is_utf8


def summary(what, documents, tokens, skipped, started, db):
    db.checkpoint()
    print(f"{what} {documents:,} documents ({tokens:,} tokens), {skipped:,} lines skipped as not "
          f"UTF-8, in {time.perf_counter() - started:.1f} s; database {db.size() / 1e6:.1f} MB")


def check_corpus(paths):
    for path in paths:
        if not os.path.isfile(path):
            raise Refused(f"no corpus file {path}")


def check_new(args):
    """Refuses an index over an existing file, unless it is to replace it."""
    if os.path.lexists(args.db) and not args.replace:
        raise Refused(f"{args.db} exists; give --replace to index anew over it")


def index(args):
    """Refuses at once while another process writes the database: replacing it would discard what
    that process stores."""
    started = time.perf_counter()
    check_corpus(args.corpus)
    check_new(args)  # before the lock's file is made beside it
    with writing(args.db, wait=False):
        check_new(args)  # another index may have made it meanwhile
        dict_dir = os.path.abspath(args.dict_dir) if args.dict_dir else ""
        workers = Workers(args.workers, dict_dir or None)
        try:
            for path in (args.db, args.db + "-wal", args.db + "-shm"):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(path)
            db = Database(args.db, "rwc")
            bm25 = pyvexle.BM25(args.b, args.k1)
            db.create(bm25, dict_dir)
            counts = ingest(db, bm25, workers, args.corpus, args.batch_characters,
                            "index")
        finally:
            workers.close()
        # Each batch's postings were weighted with the model of the documents up to it; now all of
        # them are weighted with the model of the whole corpus.
        reweigh(db)
        summary("indexed", *counts, started, db)


def dictionaries(args, db):
    """The --dict-dir given, else the one that the database was indexed with."""
    return args.dict_dir or db.setting("dict_dir") or None


def add(args):
    """Waits for another process that writes the database, then adds after what it stored."""
    started = time.perf_counter()
    check_corpus(args.corpus)
    with writing(existing(args.db), wait=True):
        db = Database(args.db, "rw")
        workers = Workers(args.workers, dictionaries(args, db))
        try:
            counts = ingest(db, db.model(), workers, args.corpus, args.batch_characters,
                            "add")
        finally:
            workers.close()
        summary("added", *counts, started, db)


def reindex(args):
    """Waits for another process that writes the database, then weighs what it stored too."""
    started = time.perf_counter()
    with writing(existing(args.db), wait=True):
        db = Database(args.db, "rw")
        count = reweigh(db)
        db.checkpoint()
        print(f"reindexed {count:,} documents in {time.perf_counter() - started:.1f} s; "
              f"database {db.size() / 1e6:.1f} MB")


def queries_of(args):
    if args.text is not None:
        if not is_utf8(args.text):
            raise Refused("the query is not UTF-8")
        yield args.text
        return
    for number, text in enumerate(file_lines(args.queries), start=1):
        if text is None:
            raise Refused(f"{args.queries}:{number}: the query is not UTF-8")
        yield text


def query(args):
    db = Database(args.db)
    searcher = Searcher(db, build_jieba(dictionaries(args, db)))
    out = sys.stdout
    for text in queries_of(args):
        started = time.perf_counter()
        best = searcher.search(text, args.top)
        seconds = time.perf_counter() - started
        out.write(f"# {text}\n")
        for score, doc_id, doc_text in best:
            out.write(f"{score:.6f}\t{doc_id}\t{doc_text}\n")
        if args.times:
            out.flush()
            log(f"({len(best)} found in {seconds * 1e3:.1f} ms)")
    out.flush()


def count(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def argument_parser(prog=None):
    parser = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, function, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.set_defaults(function=function)
        sub.add_argument("--db", required=True, metavar="PATH", help="the SQLite database")
        return sub

    def ingesting(sub):
        sub.add_argument("--corpus", required=True, nargs="+", metavar="FILE",
                         help="UTF-8 text files, one document per line")
        sub.add_argument("--dict-dir", help="directory of cppjieba's dictionaries")
        sub.add_argument("--workers", type=count, default=len(os.sched_getaffinity(0)),
                         help="segmenting processes (default: one per CPU that the tool may use)")
        sub.add_argument("--batch-characters", type=count, default=BATCH_CHARACTERS,
                         help="characters of text per transaction (default: %(default)s)")

    sub = command("index", index, "build a new index of the corpus")
    ingesting(sub)
    add_bm25_arguments(sub)
    sub.add_argument("--replace", action="store_true", help="replace an existing database")
    ingesting(command("add", add, "train the stored model on more documents and add them"))
    command("reindex", reindex, "encode every stored document again with the current model")
    sub = command("query", query, "print the best documents for each query")
    sub.add_argument("--top", type=count, default=10, metavar="K",
                     help="documents per query (default: 10)")
    sub.add_argument("--dict-dir", help="directory of cppjieba's dictionaries (default: the "
                     "index's)")
    sub.add_argument("--times", action="store_true",
                     help="show on standard error how long each query took")
    what = sub.add_mutually_exclusive_group(required=True)
    what.add_argument("text", nargs="?", help="the query")
    what.add_argument("--queries", metavar="FILE", help="UTF-8 text, one query per line")
    return parser


def main(argv=None, prog=None):
    """Runs the command of argv (by default the process's arguments); prog names the tool in its
    usage (by default the name of the script that runs)."""
    args = argument_parser(prog).parse_args(argv)
    sys.stdout.reconfigure(encoding="utf-8")
    try:
        args.function(args)
    except (Refused, OSError, RuntimeError, sqlite3.Error) as error:
        sys.exit(f"error: {error}")
    except KeyboardInterrupt:
        log("error: interrupted")
        sys.exit(128 + signal.SIGINT)

