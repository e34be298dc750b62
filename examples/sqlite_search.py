"""Search a corpus kept in SQLite: index its lines, add more, re-encode them, and answer queries.

A document is one line of a UTF-8 corpus file. Its id is its line number (from 1) across the files
of one `index`; `add` continues after the largest id that the database holds. Its words are those of
Jieba.cut without whitespace. A line that is not UTF-8 is skipped and counted, and keeps its id; a
line without words is stored but never found.

The database holds the text and the words of every document, the BM25 model file's text and an
inverted index of the document vectors: for each token, rows of packed document ids and weights.
Documents arrive in batches; each batch of `add` commits its documents, their vectors and the model
that weighted them in one transaction, so that the database always answers over whole documents
with the model they were encoded with. `index` commits its batches without vectors and encodes all
documents at the end, in one transaction, with the model of the whole corpus. See docs/search.md.
"""
import argparse
import contextlib
import gc
import heapq
import itertools
import math
import operator
import os
import signal
import sqlite3
import sys
import tempfile
import time
from array import array
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pyvexle
from segmenter import build_jieba, words

# The database's header says what it is: application_id is "pvxs", user_version the layout's
# version.
APPLICATION_ID = 0x70767873
FORMAT_VERSION = 1
SCHEMA = """
CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE model (id INTEGER PRIMARY KEY CHECK (id = 1), text TEXT NOT NULL);
CREATE TABLE documents (id INTEGER PRIMARY KEY, text TEXT NOT NULL, words TEXT NOT NULL);
CREATE TABLE skipped (id INTEGER PRIMARY KEY);
CREATE TABLE postings (token TEXT NOT NULL, first_id INTEGER NOT NULL, ids BLOB NOT NULL,
                       weights BLOB NOT NULL, PRIMARY KEY (token, first_id)) WITHOUT ROWID;
"""
# Words are stored joined by a line feed, which no document holds.
WORD_SEPARATOR = "\n"
BATCH_CHARACTERS = 1_500_000  # text per transaction, about 4.5 MB of Chinese
CHUNK_LINES = 256  # lines per segmentation task
REINDEX_DOCUMENTS = 50_000  # documents per postings row of a token, in reindex
CACHE_KIB = 256 * 1024  # SQLite's page cache: the postings of a batch go to many pages
BUSY_SECONDS = 600  # how long a writer waits for another one (a reindex holds the lock throughout)
# Set to a batch number, this makes the process stop itself (SIGSTOP) in that batch's transaction,
# before its commit, so that tests can kill it there.
STOP_BEFORE_COMMIT = "SQLITE_SEARCH_STOP_BEFORE_COMMIT"


class Refused(Exception):
    """A request that the tool refuses, with the message to show."""


def log(message):
    print(message, file=sys.stderr, flush=True)


# Packed postings: document ids as 64-bit integers and weights as doubles, little-endian on disk.
def pack(typecode, values):
    packed = array(typecode, values)
    if sys.byteorder == "big":
        packed.byteswap()
    return packed.tobytes()


def stored_words(words_text):
    return words_text.split(WORD_SEPARATOR) if words_text else []


def model_text(bm25):
    """The text of the model file that bm25.dump writes."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "model.json")
        bm25.dump(path)
        return Path(path).read_text(encoding="utf-8")


def load_model(text):
    bm25 = pyvexle.BM25()
    bm25.load(text)
    return bm25


def read_corpus(paths, last_id):
    """(id, text) of each line of the files in turn, ids from last_id + 1; text is None for a line
    that is not UTF-8. A line ends at a line feed, which with a carriage return before it is not
    part of the text; a file's UTF-8 byte-order mark is not either."""
    doc_id = last_id
    for path in paths:
        with open(path, "rb") as corpus:
            for number, line in enumerate(corpus):
                doc_id += 1
                if line.endswith(b"\n"):
                    line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
                if number == 0 and line.startswith(b"\xef\xbb\xbf"):
                    line = line[3:]
                try:
                    yield doc_id, line.decode("utf-8")
                except UnicodeDecodeError:
                    yield doc_id, None


def batches(lines, batch_characters):
    """The (id, text) pairs in lists of about batch_characters characters of text."""
    batch, size = [], 0
    for doc_id, text in lines:
        batch.append((doc_id, text))
        size += len(text) if text else 1
        if size >= batch_characters:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def segment_chunk(jieba, chunk):
    return [None if text is None else words(jieba, text) for _, text in chunk]


def segmented_batches(jieba, lines, batch_characters, threads):
    """Each batch of lines as a list of (id, text, words) triples, words None for an undecodable
    line. A pool of threads segments the next batch while the caller stores this one."""
    with ThreadPoolExecutor(max_workers=threads) as pool:
        pending = deque()

        def finish():
            batch, tasks = pending.popleft()
            cut = [w for task in tasks for w in task.result()]
            return [(doc_id, text, w) for (doc_id, text), w in zip(batch, cut)]

        for batch in batches(lines, batch_characters):
            pending.append((batch, [pool.submit(segment_chunk, jieba, batch[i:i + CHUNK_LINES])
                                    for i in range(0, len(batch), CHUNK_LINES)]))
            if len(pending) > 1:
                yield finish()
        while pending:
            yield finish()


@contextlib.contextmanager
def collection_paused():
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def postings(bm25, documents):
    """The inverted index of the (id, words) pairs as rows (token, first id, ids, weights), in the
    order of the tokens: for each token, the ids of the documents that hold it, ascending, and its
    weight in each of them."""
    groups = {}
    get = groups.get
    # The groups are lists of numbers, hundreds of thousands of them: the cyclic garbage collector
    # would scan them again and again as they grow, and find nothing.
    with collection_paused():
        for doc_id, doc_words in documents:
            if not doc_words:
                continue
            for token, weight in bm25.encode_document(doc_words).items():
                group = get(token)
                if group is None:
                    groups[token] = group = []
                group += (doc_id, weight)
    # Rows in the table's order fill its pages one after the other. All postings are packed at
    # once and cut per token: rare tokens make most rows, so the work per row must stay small.
    tokens = sorted(groups)
    flat = list(itertools.chain.from_iterable(map(groups.__getitem__, tokens)))
    ids, weights = pack("q", flat[0::2]), pack("d", flat[1::2])
    ends = list(itertools.accumulate(map(len, map(groups.__getitem__, tokens))))
    starts = [0] + ends[:-1]  # in items of flat, two per posting; a packed posting takes 8 bytes
    cuts = list(map(slice, map(operator.mul, starts, itertools.repeat(4)),
                    map(operator.mul, ends, itertools.repeat(4))))
    return zip(tokens, map(flat.__getitem__, starts), map(ids.__getitem__, cuts),
               map(weights.__getitem__, cuts))


class Database:
    """An open search database: a connection in autocommit mode, whose transactions are explicit."""

    def __init__(self, path, create=False):
        self.path = path
        if not create and not os.path.exists(path):
            raise Refused(f"no database at {path}; make one with index")
        mode = "rwc" if create else "rw"
        uri = Path(os.path.abspath(path)).as_uri() + f"?mode={mode}"
        try:
            self.connection = sqlite3.connect(uri, uri=True, isolation_level=None,
                                              timeout=BUSY_SECONDS)
        except sqlite3.OperationalError as error:
            raise Refused(f"cannot open {path}: {error}") from None
        if not create:
            self._check_format()
        self.connection.execute("PRAGMA journal_mode = WAL")
        self.connection.execute("PRAGMA synchronous = NORMAL")
        self.connection.execute(f"PRAGMA cache_size = -{CACHE_KIB}")

    def _check_format(self):
        try:
            application_id, = self.connection.execute("PRAGMA application_id").fetchone()
            version, = self.connection.execute("PRAGMA user_version").fetchone()
        except sqlite3.DatabaseError as error:
            raise Refused(f"{self.path} is not a search database ({error})") from None
        if application_id != APPLICATION_ID:
            raise Refused(f"{self.path} is not a search database of this tool")
        if version != FORMAT_VERSION:
            raise Refused(f"{self.path} has layout version {version}; this tool reads version "
                          f"{FORMAT_VERSION} only")

    def execute(self, *args):
        return self.connection.execute(*args)

    @contextlib.contextmanager
    def transaction(self, write=False):
        """One transaction; a writing one takes the write lock at once."""
        self.execute("BEGIN IMMEDIATE" if write else "BEGIN")
        try:
            yield
        except BaseException:
            self.execute("ROLLBACK")
            raise
        self.execute("COMMIT")

    def create(self, bm25, dict_dir):
        with self.transaction(write=True):
            for statement in SCHEMA.split(";")[:-1]:
                self.execute(statement)
            self.execute(f"PRAGMA application_id = {APPLICATION_ID}")
            self.execute(f"PRAGMA user_version = {FORMAT_VERSION}")
            self.execute("INSERT INTO settings VALUES ('dict_dir', ?)", (dict_dir or "",))
            self.execute("INSERT INTO model VALUES (1, ?)", (model_text(bm25),))

    def setting(self, name):
        return self.execute("SELECT value FROM settings WHERE name = ?", (name,)).fetchone()[0]

    def model(self):
        return load_model(self.execute("SELECT text FROM model").fetchone()[0])

    def last_id(self):
        """The largest id that the database holds, stored or skipped; 0 when it holds none."""
        return self.execute("SELECT max(coalesce((SELECT max(id) FROM documents), 0), "
                            "coalesce((SELECT max(id) FROM skipped), 0))").fetchone()[0]

    def size(self):
        """The database's bytes on disk, its write-ahead log included."""
        return sum(os.path.getsize(p) for p in (self.path, self.path + "-wal")
                   if os.path.exists(p))

    def checkpoint(self):
        self.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    def close(self):
        self.connection.close()


def store_batch(db, bm25, batch, last_id, number, encode):
    """Trains bm25 on the batch's (id, text, words) documents and commits them with the model, and
    with their vectors if encode, provided that the database still ends at last_id."""
    for _, _, doc_words in batch:
        if doc_words:
            bm25.train(doc_words)
    rows = postings(bm25, ((doc_id, w) for doc_id, _, w in batch)) if encode else ()
    text = model_text(bm25)
    with db.transaction(write=True):
        if db.last_id() != last_id:
            raise Refused(f"{db.path} was changed by another process while documents were added")
        db.connection.executemany(
            "INSERT INTO documents VALUES (?, ?, ?)",
            ((doc_id, t, WORD_SEPARATOR.join(w)) for doc_id, t, w in batch if w is not None))
        db.connection.executemany("INSERT INTO skipped VALUES (?)",
                                  ((doc_id,) for doc_id, _, w in batch if w is None))
        db.connection.executemany("INSERT INTO postings VALUES (?, ?, ?, ?)", rows)
        db.execute("UPDATE model SET text = ?", (text,))
        if os.environ.get(STOP_BEFORE_COMMIT) == str(number):
            os.kill(os.getpid(), signal.SIGSTOP)


def ingest(db, bm25, jieba, paths, args, verb, encode=True):
    """Adds the lines of the files to the database in batches, with their vectors if encode:
    (documents, tokens, skipped)."""
    started = time.perf_counter()
    last_id = db.last_id()
    documents = tokens = skipped = size = 0
    lines = read_corpus(paths, last_id)
    batches_of_lines = segmented_batches(jieba, lines, args.batch_characters, args.threads)
    for number, batch in enumerate(batches_of_lines, start=1):
        store_batch(db, bm25, batch, last_id, number, encode)
        last_id = batch[-1][0]
        documents += sum(1 for _, _, w in batch if w is not None)
        skipped += sum(1 for _, _, w in batch if w is None)
        tokens += sum(len(w) for _, _, w in batch if w)
        size += sum(len(t) for _, t, _ in batch if t)
        log(f"{verb}: {documents + skipped:,} lines ({size / 1e6:.1f} M characters) in "
            f"{time.perf_counter() - started:.1f} s")
    return documents, tokens, skipped


def reindex_all(db):
    """Encodes every stored document again with the stored model, in one transaction: the number
    of documents."""
    started = time.perf_counter()
    with db.transaction(write=True):
        bm25 = db.model()
        db.execute("DELETE FROM postings")
        count = 0
        cursor = db.connection.cursor()
        cursor.execute("SELECT id, words FROM documents ORDER BY id")
        while True:
            rows = cursor.fetchmany(REINDEX_DOCUMENTS)
            if not rows:
                break
            db.connection.executemany("INSERT INTO postings VALUES (?, ?, ?, ?)", postings(
                bm25, ((doc_id, stored_words(text)) for doc_id, text in rows)))
            count += len(rows)
            log(f"reindex: {count:,} documents in {time.perf_counter() - started:.1f} s")
    return count


def summary(what, documents, tokens, skipped, started, db):
    db.checkpoint()
    print(f"{what} {documents:,} documents ({tokens:,} tokens), {skipped:,} lines skipped as not "
          f"UTF-8, in {time.perf_counter() - started:.1f} s; database {db.size() / 1e6:.1f} MB")


def check_corpus(paths):
    for path in paths:
        if not os.path.isfile(path):
            raise Refused(f"no corpus file {path}")


def index(args):
    started = time.perf_counter()
    check_corpus(args.corpus)
    if os.path.lexists(args.db):
        if not args.replace:
            raise Refused(f"{args.db} exists; give --replace to index anew over it")
        for path in (args.db, args.db + "-wal", args.db + "-shm"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
    jieba = build_jieba(args.dict_dir)
    db = Database(args.db, create=True)
    bm25 = pyvexle.BM25(args.b, args.k1)
    db.create(bm25, os.path.abspath(args.dict_dir) if args.dict_dir else "")
    # Vectors encoded batch by batch would be weighted with the average length of the documents
    # before them, and encoded again at the end: they are encoded once, with the model of the whole
    # corpus. Until then the database holds documents and model, and queries find nothing.
    counts = ingest(db, bm25, jieba, args.corpus, args, "index", encode=False)
    reindex_all(db)
    summary("indexed", *counts, started, db)


def dictionaries(args, db):
    """The --dict-dir given, else the one that the database was indexed with."""
    return args.dict_dir or db.setting("dict_dir") or None


def add(args):
    started = time.perf_counter()
    check_corpus(args.corpus)
    db = Database(args.db)
    jieba = build_jieba(dictionaries(args, db))
    counts = ingest(db, db.model(), jieba, args.corpus, args, "add")
    summary("added", *counts, started, db)


def reindex(args):
    started = time.perf_counter()
    db = Database(args.db)
    count = reindex_all(db)
    db.checkpoint()
    print(f"reindexed {count:,} documents in {time.perf_counter() - started:.1f} s; "
          f"database {db.size() / 1e6:.1f} MB")


class Searcher:
    """Answers queries over one snapshot of a database: the model and the postings that were
    committed together when it started."""

    def __init__(self, db, jieba):
        self.db = db
        self.jieba = jieba
        db.execute("BEGIN")
        self.bm25 = db.model()
        # A model that was never trained cannot weight a query; it has no postings either.
        self.empty = db.execute("SELECT 1 FROM postings LIMIT 1").fetchone() is None

    def postings(self, token):
        """The ids of the documents that hold the token, ascending, and its weights in them."""
        ids, weights = array("q"), array("d")
        for id_blob, weight_blob in self.db.execute(
                "SELECT ids, weights FROM postings WHERE token = ?", (token,)):
            ids.frombytes(id_blob)
            weights.frombytes(weight_blob)
        if sys.byteorder == "big":
            ids.byteswap()
            weights.byteswap()
        return ids, weights

    def scores(self, text):
        """The ids of the documents that share a token with the text, and their scores: the dot
        product of the query's vector and the document's, summed in the order of the query's tokens.
        The work per posting runs in the interpreter's C loops (map, zip, dict), not in bytecode."""
        if self.empty:
            return [], []
        columns = []
        for token, query_weight in self.bm25.encode_query(words(self.jieba, text)).items():
            ids, weights = self.postings(token)
            if ids:
                columns.append((ids, list(map(operator.mul, itertools.repeat(query_weight),
                                              weights))))
        if len(columns) == 1:
            return columns[0]
        candidates = list(set().union(*(ids for ids, _ in columns)))
        terms = [map(dict(zip(ids, products)).get, candidates, itertools.repeat(0.0))
                 for ids, products in columns]
        return candidates, list(map(sum, zip(*terms)))

    def search(self, text, top):
        """The top (score, id, text) triples of the documents that score above 0, best first, ties
        by ascending id."""
        ids, scores = self.scores(text)
        # The top-th largest score, found by a heap of the negated scores, bounds what is sorted.
        floor = math.ulp(0.0)
        if len(scores) > top:
            heap = list(map(operator.neg, scores))
            heapq.heapify(heap)
            for _ in range(top - 1):
                heapq.heappop(heap)
            floor = max(floor, -heap[0])
        kept = itertools.compress(zip(scores, ids), map(floor.__le__, scores))
        best = sorted(kept, key=lambda pair: (-pair[0], pair[1]))[:top]
        texts = dict(self.db.execute(
            f"SELECT id, text FROM documents WHERE id IN ({','.join('?' * len(best))})",
            [doc_id for _, doc_id in best]))
        return [(score, doc_id, texts[doc_id]) for score, doc_id in best]


def queries_of(args):
    if args.text is not None:
        if not is_utf8(args.text):
            raise Refused("the query is not UTF-8")
        yield args.text
        return
    with open(args.queries, "rb") as lines:
        for number, line in enumerate(lines, start=1):
            try:
                yield line.rstrip(b"\n").rstrip(b"\r").decode("utf-8")
            except UnicodeDecodeError:
                raise Refused(f"{args.queries}:{number}: the query is not UTF-8") from None


def is_utf8(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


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


def parameter(name, low, high=None):
    """An argparse type: a finite float from low to high, or at least low when high is None."""
    bounds = f"a number from {low:g} to {high:g}" if high is not None else \
        f"a finite number of at least {low:g}"

    def convert(text):
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if not (math.isfinite(value) and low <= value <= (math.inf if high is None else high)):
            raise argparse.ArgumentTypeError(f"{name} must be {bounds}, not {text!r}")
        return value
    return convert


def count(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def argument_parser():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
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
        sub.add_argument("--threads", type=count, default=os.cpu_count() or 1,
                         help="segmentation threads (default: one per CPU)")
        sub.add_argument("--batch-characters", type=count, default=BATCH_CHARACTERS,
                         help="characters of text per transaction (default: %(default)s)")

    sub = command("index", index, "build a new index of the corpus")
    ingesting(sub)
    sub.add_argument("--b", type=parameter("--b", 0.0, 1.0), default=0.75,
                     help="BM25's b, from 0 to 1 (default: 0.75)")
    sub.add_argument("--k1", type=parameter("--k1", 0.0), default=1.2,
                     help="BM25's k1, at least 0 (default: 1.2)")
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


def main():
    args = argument_parser().parse_args()
    sys.stdout.reconfigure(encoding="utf-8")
    try:
        args.function(args)
    except (Refused, OSError, RuntimeError, sqlite3.Error) as error:
        sys.exit(f"error: {error}")


if __name__ == "__main__":
    main()
