"""SQLite's FTS5 beside pyvexle-search on the same documents and the same words.

  search_fts5.py index --db PATH --corpus FILE --dict-dir DIR
      builds an FTS5 table of the corpus's lines: the text, and its words (segmented as the example
      segments them, by the same worker processes) joined by spaces, which FTS5's ascii tokenizer
      splits again; lines that are not UTF-8 are skipped, and every line keeps its number as rowid.
  search_fts5.py segment --corpus FILE --dict-dir DIR
      segments the corpus's lines as the example does, by the same worker processes, and keeps
      nothing: the time that the example's index would take if storing cost nothing.
  search_fts5.py export --db PATH --queries N --tokens FILE --texts FILE --query-words FILE
      writes the words that the example stored for each document (its id, a tab, the words
      separated by spaces), and the queries that `queries` draws with their words, for the peers
      that index token lists (bench/bench_peers.py).
  search_fts5.py queries --db PATH --fts5 PATH --queries N --top K
      draws N queries from the documents (up to three consecutive words of a random document,
      punctuation left out, run together as a user types them), answers each with both databases in
      turn and prints one JSON object: the latencies of each side in seconds, and the overlap of the
      two top-K lists.

FTS5 answers the words joined by OR, ranked by its bm25(), the documents that hold any of them,
as the example does; its ranking differs by design: its bm25() counts documents (not occurrences)
and has the k1 + 1 factor.
"""
import argparse
import json
import os
import random
import sqlite3
import time
from pathlib import Path

from pyvexle_jobs.search.corpus import BATCH_CHARACTERS, batches, read_corpus
from pyvexle_jobs.search.postings import WORD_SEPARATOR, stored_words
from pyvexle_jobs.search.searcher import Searcher
from pyvexle_jobs.search.store import Database
from pyvexle_jobs.search.workers import Workers
from pyvexle_jobs.segmenter import build_jieba, words


def index(args):
    workers = Workers(args.workers, args.dict_dir, invert=False)
    connection = sqlite3.connect(args.db, isolation_level=None)
    connection.execute("PRAGMA journal_mode = WAL")
    connection.execute("PRAGMA synchronous = NORMAL")
    connection.execute("CREATE VIRTUAL TABLE documents USING fts5(text UNINDEXED, words, "
                       "tokenize = 'ascii')")
    lines = read_corpus([args.corpus], 0)
    for batch, joined, _ in workers.map(batches(lines, BATCH_CHARACTERS)):
        connection.execute("BEGIN")
        connection.executemany("INSERT INTO documents (rowid, text, words) VALUES (?, ?, ?)",
                               ((doc_id, text, w.replace(WORD_SEPARATOR, " "))
                                for (doc_id, text), w in zip(batch, joined) if w is not None))
        connection.execute("COMMIT")
    workers.close()
    connection.execute("INSERT INTO documents (documents) VALUES ('optimize')")
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    connection.close()


def segment(args):
    workers = Workers(args.workers, args.dict_dir, invert=False)
    lines = read_corpus([args.corpus], 0)
    for _ in workers.map(batches(lines, BATCH_CHARACTERS)):
        pass
    workers.close()


def draw_queries(db, count, seed=1):
    """count texts of up to three consecutive words of random documents, without punctuation."""
    rows = db.execute("SELECT words FROM documents WHERE words != ''").fetchall()
    chooser = random.Random(seed)
    queries = []
    while len(queries) < count:
        doc_words = [w for w in stored_words(chooser.choice(rows)[0])
                     if any(c.isalnum() for c in w)]
        if doc_words:
            start = chooser.randrange(len(doc_words))
            queries.append("".join(doc_words[start:start + 3]))
    return queries


def fts5_search(connection, jieba, text, top):
    """The ids of the top documents by FTS5's bm25() for the words of text, any of them."""
    match = " OR ".join('"' + w.replace('"', '""') + '"' for w in words(jieba, text))
    if not match:
        return []
    return [doc_id for doc_id, _ in connection.execute(
        "SELECT rowid, text FROM documents WHERE documents MATCH ? ORDER BY rank LIMIT ?",
        (match, top))]


def export(args):
    """The words that the example stored for each document, and the queries of `queries` with
    their words, for the peers that index and answer them from token lists."""
    db = Database(args.db)
    jieba = build_jieba(db.setting("dict_dir") or None)
    with open(args.tokens, "w", encoding="utf-8") as out:
        for doc_id, stored in db.execute("SELECT id, words FROM documents ORDER BY id"):
            out.write(f"{doc_id}\t{' '.join(stored_words(stored))}\n")
    texts = draw_queries(db, args.queries)
    Path(args.texts).write_text("".join(text + "\n" for text in texts), encoding="utf-8")
    Path(args.query_words).write_text("".join(" ".join(words(jieba, text)) + "\n"
                                              for text in texts), encoding="utf-8")


def timed(work, *args):
    start = time.perf_counter()
    result = work(*args)
    return time.perf_counter() - start, result


def queries(args):
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    db = Database(args.db)
    jieba = build_jieba(db.setting("dict_dir") or None)
    texts = draw_queries(db, args.queries)
    searcher = Searcher(db, jieba)
    fts5 = sqlite3.connect(args.fts5)
    ours, theirs, overlaps, full_overlaps = [], [], [], []
    for turn, text in enumerate(texts):
        # The two take turns at going first, so that neither always finds the caches warmed.
        runs = [lambda: timed(searcher.search, text, args.top),
                lambda: timed(fts5_search, fts5, jieba, text, args.top)]
        if turn % 2:
            runs.reverse()
        answers = [run() for run in runs]
        if turn % 2:
            answers.reverse()
        (our_seconds, our_best), (their_seconds, their_ids) = answers
        ours.append(our_seconds)
        theirs.append(their_seconds)
        our_ids = [doc_id for _, doc_id, _ in our_best]
        if our_ids or their_ids:
            overlaps.append(len(set(our_ids) & set(their_ids)) / max(len(our_ids), len(their_ids)))
            # Where fewer documents than top match, both lists hold all of them.
            if len(our_ids) == len(their_ids) == args.top:
                full_overlaps.append(overlaps[-1])
    print(json.dumps({"ours": ours, "fts5": theirs, "overlap": sum(overlaps) / len(overlaps),
                      "full_overlap": sum(full_overlaps) / max(1, len(full_overlaps)),
                      "full_queries": len(full_overlaps),
                      "queries": len(texts), "example": texts[:3]}, ensure_ascii=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    sub = commands.add_parser("index")
    sub.add_argument("--db", required=True)
    sub.add_argument("--corpus", required=True)
    sub.add_argument("--dict-dir", required=True)
    sub.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    sub.set_defaults(function=index)
    sub = commands.add_parser("segment")
    sub.add_argument("--corpus", required=True)
    sub.add_argument("--dict-dir", required=True)
    sub.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    sub.set_defaults(function=segment)
    sub = commands.add_parser("export")
    sub.add_argument("--db", required=True, help="the example's database")
    sub.add_argument("--queries", type=int, default=1000)
    sub.add_argument("--tokens", required=True, help="the file of each document's id and words")
    sub.add_argument("--texts", required=True, help="the file of the queries")
    sub.add_argument("--query-words", required=True, help="the file of the queries' words")
    sub.set_defaults(function=export)
    sub = commands.add_parser("queries")
    sub.add_argument("--db", required=True, help="the example's database")
    sub.add_argument("--fts5", required=True, help="the FTS5 database of the same corpus")
    sub.add_argument("--queries", type=int, default=1000)
    sub.add_argument("--top", type=int, default=10)
    sub.add_argument("--cpu", type=int, help="the CPU to run on")
    sub.set_defaults(function=queries)
    args = parser.parse_args()
    args.function(args)


if __name__ == "__main__":
    main()
