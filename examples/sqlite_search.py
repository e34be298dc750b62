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
import fcntl
import gc
import itertools
import math
import multiprocessing
import operator
import os
import queue
import signal
import sqlite3
import sys
import tempfile
import time
from collections import defaultdict, deque
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import pyvexle
from segmenter import build_jieba, words

# The database's header says what it is: application_id is "pvxs", user_version the layout's
# version.
APPLICATION_ID = 0x70767873
FORMAT_VERSION = 3
SCHEMA = """
CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE model (id INTEGER PRIMARY KEY CHECK (id = 1), text TEXT NOT NULL);
CREATE TABLE documents (id INTEGER PRIMARY KEY, text TEXT NOT NULL, words TEXT NOT NULL);
CREATE TABLE skipped (id INTEGER PRIMARY KEY);
CREATE TABLE runs (id INTEGER PRIMARY KEY, postings INTEGER NOT NULL, frequencies BLOB NOT NULL,
                   lengths BLOB NOT NULL, weights BLOB NOT NULL);
CREATE TABLE postings (run INTEGER NOT NULL, last_key INTEGER NOT NULL, last_token TEXT NOT NULL,
                       tokens TEXT NOT NULL, ends BLOB NOT NULL, ids BLOB NOT NULL,
                       classes BLOB NOT NULL, PRIMARY KEY (run, last_key, last_token)) WITHOUT ROWID;
"""
# The block of each run that holds a token: the first whose last (key, token) is not before the
# token's, if the token is among its tokens (each stored between separators). The CROSS JOIN keeps
# the runs outside, so that each block is found by its key, not by a scan; SQLite looks for the
# token, so that runs without it cost no Python.
LOOKUP = """
SELECT p.run, p.tokens, p.ends, p.ids, p.classes FROM runs r CROSS JOIN postings p
ON p.run = r.id AND (p.last_key, p.last_token) = (
    SELECT q.last_key, q.last_token FROM postings q
    WHERE q.run = r.id AND (q.last_key, q.last_token) >= (:key, :token)
    ORDER BY q.last_key, q.last_token LIMIT 1)
WHERE instr(p.tokens, :between) > 0
"""
# Words are stored joined by a line feed, which no document holds; so are a block's tokens.
WORD_SEPARATOR = "\n"
BATCH_CHARACTERS = 1_500_000  # text per batch, about 4.5 MB of Chinese
# A block of postings ends after this many tokens, or after the token that brings it to this many
# postings: a query reads one block per token and run, and each row costs an insert.
BLOCK_TOKENS = 64
BLOCK_POSTINGS = 1024
# A token's key is a polynomial hash of its code points modulo 2**64, with this (odd) base.
KEY_BASE = 0x100000001B3
# Runs merge while they stay below this many postings (a batch of BATCH_CHARACTERS of Chinese
# poems makes about 700,000).
MERGED_POSTINGS = 500_000
CACHE_KIB = 64 * 1024  # SQLite's page cache
# SQLite's largest page: a run's blocks of packed postings and the model's text take fewer overflow
# pages, which made index 13% faster, the database 14% smaller and queries faster than 4 KiB pages.
PAGE_BYTES = 65536
# How long a writer waits for another one: for the writers' lock, which a writer holds from start to
# end, or for SQLite's, which a program other than this tool may hold.
BUSY_SECONDS = 600
LOCK_POLL_SECONDS = 0.1  # how often a waiting writer tries the writers' lock again
# A write-ahead log that a checkpoint has emptied is cut back to this size when it is next written:
# without a limit, SQLite reuses the file but never shrinks it.
WAL_LIMIT_BYTES = 4 << 20
# Documents whose text one statement looks up: SQLite's smallest limit of variables in a statement
# (999 before 3.32), so that any --top works.
LOOKUP_IDS = 999
# A transaction of index or add holds at most this many batches.
COMMIT_BATCHES = 16
# Set to a transaction's number, this makes the process stop itself (SIGSTOP) in that transaction,
# before its commit, so that tests can kill it there.
STOP_BEFORE_COMMIT = "SQLITE_SEARCH_STOP_BEFORE_COMMIT"


class Refused(Exception):
    """A request that the tool refuses, with the message to show."""


def log(message):
    print(message, file=sys.stderr, flush=True)


# Packed arrays are little-endian on disk: document ids 64-bit signed, classes and ends 32-bit
# unsigned, weights doubles.
ID, CLASS, DOUBLE = np.dtype("<i8"), np.dtype("<u4"), np.dtype("<f8")


def pack(dtype, values):
    return np.asarray(values, dtype).tobytes()


def unpack(dtype, data):
    return np.frombuffer(data, dtype)


def stored_words(words_text):
    return words_text.split(WORD_SEPARATOR) if words_text else []


def model_bytes(bm25):
    """The UTF-8 text of the model file that bm25.dump writes."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "model.json")
        bm25.dump(path)
        return Path(path).read_bytes()


def load_model(text):
    bm25 = pyvexle.BM25()
    bm25.load(text)
    return bm25


def weighing_model(text):
    """A model that weights documents exactly as the model file's text (bytes) does, loaded
    without its token frequencies: a document's weights depend on b, k1 and the average length
    only, and the whole text of a large corpus takes a noticeable time to load. The text is
    BM25.dump's, whose members stand in a fixed order with the frequencies between the numbers."""
    frequencies, k1 = text.find(b'"_doc_token_frequency"'), text.rfind(b'"_k1"')
    if not 0 <= frequencies < k1:
        raise RuntimeError("the stored model is not the text of a BM25 model file")
    return load_model((text[:frequencies] + b'"_doc_token_frequency" : {},\n  ' +
                       text[k1:]).decode("utf-8"))


def file_lines(path):
    """The text of each line of a file, None for a line that is not UTF-8. A line ends at a line
    feed, which with a carriage return before it is not part of the text; the file's UTF-8
    byte-order mark is not either."""
    with open(path, "rb") as lines:
        for number, line in enumerate(lines):
            if line.endswith(b"\n"):
                line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
            if number == 0 and line.startswith(b"\xef\xbb\xbf"):
                line = line[3:]
            try:
                yield line.decode("utf-8")
            except UnicodeDecodeError:
                yield None


def read_corpus(paths, last_id):
    """(id, text) of each line of the files in turn (file_lines), ids from last_id + 1."""
    return enumerate(itertools.chain.from_iterable(map(file_lines, paths)), start=last_id + 1)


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


class Run:
    """The postings of a batch of documents, in blocks of consecutive tokens in the order of their
    keys (then of their text): each block is (key and text of its last token, its tokens joined,
    where each token's postings end, the ids of the documents, the classes of their weights); a
    class c is the pair (frequencies[c], lengths[c]), the token's occurrences in the document and
    its length."""

    def __init__(self, postings, frequencies, lengths, blocks):
        self.postings = postings
        self.frequencies = frequencies
        self.lengths = lengths
        self.blocks = blocks


# Inverting works on whole arrays (numpy) and in the interpreter's C loops (map), never in bytecode
# per word or per posting. Words are told apart by their keys, which numpy computes for a whole
# batch at once; tokens whose keys are equal are compared character by character, so that two
# tokens that share a key (it takes words of thousands of characters made for it) are told apart
# by a dict instead.

def powers(base, count):
    """base**i modulo 2**64 for i below count, as unsigned 64-bit integers."""
    table = np.empty(count, np.uint64)
    table[:1] = 1
    np.cumprod(np.full(count - 1, base, np.uint64), out=table[1:])
    return table


def token_keys(tokens):
    """The key of each of the tokens (a list, none of them empty) as signed 64-bit integers, SQLite's
    integers, and the tokens' code points with where each token starts and its length."""
    points = np.frombuffer(WORD_SEPARATOR.join(tokens).encode("utf-32-le"), np.dtype("<u4"))
    ends = np.append(np.flatnonzero(points == ord(WORD_SEPARATOR)), len(points))
    starts = np.append(0, ends[:-1] + 1)
    # The sum of (point + 1) * base**i over a token's points, from the sums of every prefix: the
    # sum over its span, divided by base**start, as base is invertible modulo 2**64.
    prefix = np.zeros(len(points) + 1, np.uint64)
    np.cumsum((points + np.uint64(1)) * powers(KEY_BASE, len(points)), out=prefix[1:])
    inverse = powers(pow(KEY_BASE, -1, 1 << 64), len(points))
    keys = (prefix[ends] - prefix[starts]) * inverse[starts]
    return keys.view(np.int64), points, starts, ends - starts


def same_tokens(points, starts, lengths, a, b):
    """Whether token a[i] equals token b[i] for every i."""
    differ = a != b
    a, b = a[differ], b[differ]
    size = lengths[a]
    if not np.array_equal(size, lengths[b]):
        return False
    offsets = np.arange(int(size.sum())) - np.repeat(np.cumsum(size) - size, size)
    return np.array_equal(points[np.repeat(starts[a], size) + offsets],
                          points[np.repeat(starts[b], size) + offsets])


def keyed(tokens):
    """The distinct tokens of a list in the order of their keys (then of their text), their keys,
    and the order that sorts the list's tokens stably by the distinct token they are, with the
    number of that token (its place among the distinct ones) for each place of that order."""
    keys, points, starts, lengths = token_keys(tokens)
    order = np.argsort(keys, kind="stable")
    sorted_keys = keys[order]
    first = np.empty(len(order), bool)
    first[:1] = True
    np.not_equal(sorted_keys[1:], sorted_keys[:-1], out=first[1:])
    numbers = np.cumsum(first) - 1
    leaders = order[first]
    if not same_tokens(points, starts, lengths, order, leaders[numbers]):
        return keyed_by_dict(tokens, keys)
    return list(map(tokens.__getitem__, leaders.tolist())), sorted_keys[first], order, numbers


def keyed_by_dict(tokens, keys):
    """keyed's result where two distinct tokens share a key: a dict tells the tokens apart."""
    index = {}
    # setdefault numbers a new token with the size of the dict before it is added.
    codes = np.fromiter(map(index.setdefault, tokens, map(len, itertools.repeat(index))),
                        np.int64, len(tokens))
    distinct = list(index)
    distinct_keys = keys[np.unique(codes, return_index=True)[1]]
    listed_keys = distinct_keys.tolist()
    ranked = sorted(range(len(distinct)), key=lambda c: (listed_keys[c], distinct[c]))
    rank = np.empty(len(distinct), np.int64)
    rank[ranked] = np.arange(len(distinct))
    numbers = rank[codes]
    order = np.argsort(numbers, kind="stable")
    return [distinct[c] for c in ranked], distinct_keys[ranked], order, numbers[order]


def inverted(documents):
    """The Run of the (id, words) documents, ids ascending, words not empty."""
    ids = np.fromiter(map(operator.itemgetter(0), documents), np.int64, len(documents))
    lists = list(map(operator.itemgetter(1), documents))
    lengths = np.fromiter(map(len, lists), np.int64, len(lists))
    distinct, keys, order, numbers = keyed(list(itertools.chain.from_iterable(lists)))
    # The words, sorted by token and, as they follow their documents, by document: a posting for
    # each run of one token in one document, with the token's occurrences in it.
    document = np.repeat(np.arange(len(documents)), lengths)[order]
    starts = np.empty(len(order), bool)
    starts[:1] = True
    starts[1:] = (numbers[1:] != numbers[:-1]) | (document[1:] != document[:-1])
    starts = np.flatnonzero(starts)
    occurrences = np.diff(np.append(starts, len(order)))
    document = document[starts]
    return run_of(distinct, keys, numbers[starts], ids[document], occurrences, lengths[document])


def merged(parts):
    """One Run of the postings of runs, each given as (frequencies, lengths, blocks), in the order
    of their documents."""
    tokens, token_of, ids, occurrences, lengths = [], [], [], [], []
    for frequencies, doc_lengths, blocks in parts:
        frequencies, doc_lengths = unpack(CLASS, frequencies), unpack(CLASS, doc_lengths)
        for block_tokens, ends, id_blob, class_blob in blocks:
            block_tokens = block_tokens[1:-1].split(WORD_SEPARATOR)
            token_of.append(np.repeat(np.arange(len(tokens), len(tokens) + len(block_tokens)),
                                      np.diff(unpack(CLASS, ends), prepend=0)))
            tokens += block_tokens
            ids.append(unpack(ID, id_blob))
            classes = unpack(CLASS, class_blob)
            occurrences.append(frequencies[classes])
            lengths.append(doc_lengths[classes])
    distinct, keys, order, numbers = keyed(tokens)
    number = np.empty(len(tokens), np.int64)
    number[order] = numbers
    token_of = number[np.concatenate(token_of)]
    # The parts' documents follow each other, so a stable sort by token keeps the ids ascending.
    order = np.argsort(token_of, kind="stable")
    return run_of(distinct, keys, token_of[order], np.concatenate(ids)[order],
                  np.concatenate(occurrences)[order], np.concatenate(lengths)[order])


def run_of(distinct, keys, token_of, ids, occurrences, lengths):
    """The Run of postings sorted by token and then id: distinct[token_of[p]], whose key is
    keys[token_of[p]], is the token of posting p, ids[p] its document, occurrences[p] the token's
    occurrences in it and lengths[p] its length."""
    classes, numbers = np.unique((occurrences.astype(np.int64) << 32) | lengths,
                                 return_inverse=True)
    ends = np.cumsum(np.bincount(token_of, minlength=len(distinct)))
    # All postings are packed at once and cut per block: most blocks hold rare tokens, so the work
    # per block must stay small.
    id_bytes, class_bytes = pack(ID, ids), pack(CLASS, numbers)
    blocks = []
    for start, end in block_bounds(ends):
        first, last = int(ends[start - 1]) if start else 0, int(ends[end - 1])
        blocks.append((int(keys[end - 1]), distinct[end - 1],
                       between(WORD_SEPARATOR.join(distinct[start:end])),
                       pack(CLASS, ends[start:end] - first),
                       id_bytes[8 * first:8 * last], class_bytes[4 * first:4 * last]))
    return Run(len(ids), pack(CLASS, classes >> 32), pack(CLASS, classes & 0xFFFFFFFF), blocks)


def between(text):
    """The text between separators: as a block stores its tokens, and as a token is looked for."""
    return f"{WORD_SEPARATOR}{text}{WORD_SEPARATOR}"


def block_bounds(ends):
    """(start, end) of each block of tokens whose postings end at these offsets, which ascend: a
    block ends after BLOCK_TOKENS tokens, or after the token that brings it to BLOCK_POSTINGS
    postings."""
    start, first = 0, 0
    while start < len(ends):
        end = min(start + BLOCK_TOKENS, len(ends),
                  int(np.searchsorted(ends, first + BLOCK_POSTINGS)) + 1)
        yield start, end
        start, first = end, int(ends[end - 1])


def class_weights(bm25, frequencies, lengths):
    """The weight of each class, as an array: what bm25.encode_document gives a token that occurs
    frequencies[c] times in a document of lengths[c] tokens. The encoder computes each one, so that
    they are its weights to the bit: a document of integer tokens is made for the classes of each
    length, each class a token repeated as often as it occurs, and the rest of the length in
    distinct tokens of their own."""
    frequencies, lengths = frequencies.tolist(), lengths.tolist()
    weights = np.zeros(len(frequencies))
    of_length = defaultdict(list)
    for number, length in enumerate(lengths):
        of_length[length].append(number)

    def weigh(numbers, length):
        tokens = list(itertools.chain.from_iterable(
            map(itertools.repeat, numbers, map(frequencies.__getitem__, numbers))))
        tokens += range(-1, len(tokens) - length - 1, -1)
        vector = bm25.encode_document(tokens)
        weights[numbers] = list(map(vector.__getitem__, numbers))

    for length, numbers in of_length.items():
        # A document holds the classes whose occurrences fit into its length.
        together, used = [], 0
        for number in numbers:
            if used + frequencies[number] > length:
                weigh(together, length)
                together, used = [], 0
            together.append(number)
            used += frequencies[number]
        weigh(together, length)
    return weights


def runs_weights(bm25, runs):
    """The packed weights of the classes of runs, each given as (frequencies, lengths): runs share
    most of their classes, so each distinct class is weighed once."""
    keys = [(unpack(CLASS, f).astype(np.int64) << 32) | unpack(CLASS, n) for f, n in runs]
    if not keys:
        return []
    distinct, inverse = np.unique(np.concatenate(keys), return_inverse=True)
    weights = class_weights(bm25, distinct >> 32, distinct & 0xFFFFFFFF)[inverse]
    bounds = np.cumsum([0] + list(map(len, keys)))
    return [pack(DOUBLE, weights[a:b]) for a, b in zip(bounds[:-1], bounds[1:])]


def prepare(jieba, batch, invert):
    """A worker's part of a batch of (id, text) lines: each line's words joined (None for a line
    that is not UTF-8), and if invert the Run of the documents with words (else, or when there are
    none, None)."""
    joined, documents = [], []
    for doc_id, text in batch:
        if text is None:
            joined.append(None)
            continue
        doc_words = words(jieba, text)
        joined.append(WORD_SEPARATOR.join(doc_words))
        if doc_words and invert:
            documents.append((doc_id, doc_words))
    return joined, inverted(documents) if invert and documents else None


def worker(connection, dict_dir, invert):
    """A segmenting process: answers each batch that it receives with prepare's result, until the
    connection closes (also when the tool is killed or stops early, even while the worker answers).
    Reports ("ready",) first, or its error."""
    # What it builds holds no cycles, and a batch makes millions of objects: the cyclic collector
    # would only scan them.
    gc.disable()
    with contextlib.suppress(EOFError, ConnectionError):  # the tool has gone: nothing to tell
        try:
            jieba = build_jieba(dict_dir)
        except (RuntimeError, OSError) as error:
            connection.send(("error", str(error)))
            return
        connection.send(("ready",))
        while True:
            batch = connection.recv()
            try:
                answer = ("done", prepare(jieba, batch, invert))
            except Exception as error:  # the tool reports it and stops
                connection.send(("error", f"{type(error).__name__}: {error}"))
                return
            connection.send(answer)


class Workers:
    """Processes that segment batches, and invert them unless told not to: Jieba.cut releases the
    interpreter lock, but what Python does with its words holds it, so threads would take turns.
    Started new ("spawn"), each holds nothing of this process but its end of a pipe, which tells it
    when to stop. They ignore Ctrl-C, which the terminal sends to them too: this process answers it,
    and they stop when their pipe closes."""

    def __init__(self, count, dict_dir, invert=True):
        context = multiprocessing.get_context("spawn")
        self.connections = []
        self.processes = []
        # A process started with SIGINT ignored keeps it ignored: Python installs its own handler
        # only where SIGINT has the default action.
        interrupt = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            for _ in range(count):
                ours, theirs = context.Pipe()
                process = context.Process(target=worker, args=(theirs, dict_dir, invert),
                                          daemon=True)
                process.start()
                theirs.close()
                self.connections.append(ours)
                self.processes.append(process)
        finally:
            signal.signal(signal.SIGINT, interrupt)
        for connection in self.connections:
            self.receive(connection)
        self.idle = queue.SimpleQueue()
        for connection in self.connections:
            self.idle.put(connection)

    def receive(self, connection):
        try:
            message = connection.recv()
        except EOFError:
            raise RuntimeError("a segmenting process ended unexpectedly") from None
        if message[0] == "error":
            raise RuntimeError(message[1])
        return message[1:]

    def map(self, batches_of_lines):
        """(batch, joined words, run) for each batch, in order. A thread for each worker hands it
        the next batch as soon as it is done with one, so that workers do not wait while this
        process stores a batch; one more batch is read than the workers hold."""
        with ThreadPoolExecutor(len(self.connections)) as pool:
            pending = deque()
            for batch in batches_of_lines:
                pending.append((batch, pool.submit(self.prepared, batch)))
                if len(pending) > len(self.connections):
                    batch, result = pending.popleft()
                    yield (batch, *result.result())
            while pending:
                batch, result = pending.popleft()
                yield (batch, *result.result())

    def prepared(self, batch):
        """prepare's result for the batch, from an idle worker."""
        connection = self.idle.get()
        try:
            connection.send(batch)
            return self.receive(connection)[0]
        finally:
            self.idle.put(connection)

    def close(self):
        for connection in self.connections:
            connection.close()
        for process in self.processes:
            process.join()


def existing(path):
    """The path, if a file is there."""
    if not os.path.exists(path):
        raise Refused(f"no database at {path}; make one with index")
    return path


@contextlib.contextmanager
def writing(path, wait):
    """Holds the lock that every writer of this tool takes on the database at the path for its
    whole run, which spans many transactions: the file beside it named PATH-lock, never removed, so
    that it also guards a database that index --replace makes anew. When another writer holds it,
    waits for it up to BUSY_SECONDS if wait, else refuses at once."""
    try:
        lock = os.open(path + "-lock", os.O_RDWR | os.O_CREAT, 0o666)
    except OSError as error:
        raise Refused(f"{path} cannot be written ({error.strerror})") from None
    try:
        deadline = None
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if not wait:
                    raise Refused(f"{path} is being written by another process; run this again "
                                  "when it is done") from None
            if deadline is None:
                log(f"waiting for another process to finish writing {path}")
                deadline = time.monotonic() + BUSY_SECONDS
            elif time.monotonic() > deadline:
                raise Refused(f"another process has been writing {path} for {BUSY_SECONDS} s; "
                              "run this again when it is done")
            time.sleep(LOCK_POLL_SECONDS)
        yield
    finally:
        os.close(lock)  # which releases the lock


def reading_mode(path):
    """How query opens the database at the path: for writing where it can be written, as any
    other connection does; else read-only, which needs the files of its write-ahead log beside it
    or a directory where SQLite can make them; immutable on a read-only file system, where nothing
    can change it, unless its log holds commits, which only a read-only connection reads."""
    directory = os.path.dirname(os.path.abspath(path))
    log_file = path + "-wal"
    if os.statvfs(directory).f_flag & os.ST_RDONLY:
        return "ro" if os.path.exists(log_file) and os.path.getsize(log_file) else "ro&immutable=1"
    if os.access(directory, os.W_OK):
        return "rw" if os.access(path, os.W_OK) else "ro"
    if os.path.exists(log_file) and os.path.exists(path + "-shm"):
        return "ro"
    raise Refused(f"cannot read {path}: its directory cannot be written, and SQLite must make "
                  "the files of its write-ahead log there to read it while others may write it")


class Database:
    """An open search database: a connection in autocommit mode, whose transactions are explicit.
    It is opened to create it, to write it or to read it (mode "rwc", "rw" or None)."""

    def __init__(self, path, mode=None):
        self.path = path
        if mode != "rwc":
            existing(path)
        if mode == "rw":
            try:
                os.close(os.open(path, os.O_RDWR))
            except OSError as error:
                raise Refused(f"{path} cannot be written ({error.strerror})") from None
        uri = Path(os.path.abspath(path)).as_uri() + f"?mode={mode or reading_mode(path)}"
        try:
            self.connection = sqlite3.connect(uri, uri=True, isolation_level=None,
                                              timeout=BUSY_SECONDS)
        except sqlite3.OperationalError as error:
            raise Refused(f"cannot open {path}: {error}") from None
        if mode == "rwc":
            self.connection.execute(f"PRAGMA page_size = {PAGE_BYTES}")
        else:
            self._check_format()
        self.connection.execute("PRAGMA journal_mode = WAL")
        self.connection.execute(f"PRAGMA journal_size_limit = {WAL_LIMIT_BYTES}")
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
                          f"{FORMAT_VERSION} only (index the corpus anew)")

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
            self.execute("INSERT INTO model VALUES (1, CAST(? AS TEXT))", (model_bytes(bm25),))

    def setting(self, name):
        return self.execute("SELECT value FROM settings WHERE name = ?", (name,)).fetchone()[0]

    def model(self):
        return load_model(self.execute("SELECT text FROM model").fetchone()[0])

    def model_text(self):
        """The stored model file's text, as bytes."""
        return self.execute("SELECT CAST(text AS BLOB) FROM model").fetchone()[0]

    def set_model(self, bm25):
        """Stores bm25's model file, and returns its text as bytes."""
        text = model_bytes(bm25)
        # The file's bytes go in as they are: SQLite takes them for UTF-8 text.
        self.execute("UPDATE model SET text = CAST(? AS TEXT)", (text,))
        return text

    def weigh_runs(self, text, new_only):
        """Weighs the classes of the runs with the model file's text: the runs of the open
        transaction only (those not weighed yet), or every run."""
        runs = self.execute("SELECT id, frequencies, lengths FROM runs" +
                            (" WHERE length(weights) = 0" if new_only else "")).fetchall()
        weights = runs_weights(weighing_model(text), [(f, n) for _, f, n in runs])
        self.connection.executemany("UPDATE runs SET weights = ? WHERE id = ?",
                                    zip(weights, (run for run, _, _ in runs)))

    def last_id(self):
        """The largest id that the database holds, stored or skipped; 0 when it holds none."""
        return self.execute("SELECT max(coalesce((SELECT max(id) FROM documents), 0), "
                            "coalesce((SELECT max(id) FROM skipped), 0))").fetchone()[0]

    def add_run(self, run):
        """Stores the run, to be weighed when its transaction ends (weigh_runs). It takes in the
        latest runs while they are no larger than it and it stays under MERGED_POSTINGS postings:
        small runs, which many small adds would leave, merge as in a binary counter, so that few
        runs remain for a query to look into, and no posting is merged more than a few times."""
        merging, total = [], run.postings
        for old, postings in self.execute("SELECT id, postings FROM runs ORDER BY id DESC"):
            if postings > total or total + postings > MERGED_POSTINGS:
                break
            merging.insert(0, old)
            total += postings
        if merging:
            parts = [(*self.execute("SELECT frequencies, lengths FROM runs WHERE id = ?",
                                    (old,)).fetchone(),
                      self.execute("SELECT tokens, ends, ids, classes FROM postings WHERE run = ?",
                                   (old,)).fetchall())
                     for old in merging]
            run = merged(parts + [(run.frequencies, run.lengths, [b[2:] for b in run.blocks])])
            self.execute(f"DELETE FROM postings WHERE run >= {merging[0]}")
            self.execute(f"DELETE FROM runs WHERE id >= {merging[0]}")
        cursor = self.execute("INSERT INTO runs VALUES (NULL, ?, ?, ?, x'')",
                              (run.postings, run.frequencies, run.lengths))
        self.connection.executemany("INSERT INTO postings VALUES (?, ?, ?, ?, ?, ?, ?)",
                                    ((cursor.lastrowid, *b) for b in run.blocks))

    def size(self):
        """The database's bytes on disk, its write-ahead log included."""
        return sum(os.path.getsize(p) for p in (self.path, self.path + "-wal")
                   if os.path.exists(p))

    def checkpoint(self):
        """Copies the commits in the write-ahead log into the database as far as readers allow, and
        empties the log if none reads it, without waiting: a reader may hold its snapshot for
        long, and the data is committed already. What is left, a later checkpoint copies."""
        self.execute("PRAGMA busy_timeout = 0")
        self.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    def close(self):
        self.connection.close()


def store_batch(db, bm25, batch, joined, run):
    """Trains bm25 on the batch's documents and stores them with their postings, in the open
    transaction: (documents, tokens, skipped)."""
    tokens = 0
    for doc_words in joined:
        if doc_words:
            split = doc_words.split(WORD_SEPARATOR)
            tokens += len(split)
            bm25.train(split)
    db.connection.executemany(
        "INSERT INTO documents VALUES (?, ?, ?)",
        ((doc_id, text, w) for (doc_id, text), w in zip(batch, joined) if w is not None))
    db.connection.executemany("INSERT INTO skipped VALUES (?)",
                              ((doc_id,) for (doc_id, _), w in zip(batch, joined) if w is None))
    if run:
        db.add_run(run)
    skipped = joined.count(None)
    return len(joined) - skipped, tokens, skipped


def ingest(db, bm25, workers, paths, args, verb):
    """Adds the lines of the files to the database in batches: (documents, tokens, skipped). Each
    transaction commits whole batches with the model trained on them, which weighs their postings,
    provided that the database still ends where the last one left it. The first transaction holds
    one batch, each later one as many as were stored before it, up to COMMIT_BATCHES: the model's
    text grows with the vocabulary, and so it is written a few times rather than once per batch."""
    started = time.perf_counter()
    last_id = db.last_id()
    totals = [0, 0, 0]
    size = stored = 0
    results = workers.map(batches(read_corpus(paths, last_id), args.batch_characters))
    for transaction in itertools.count(1):
        first = next(results, None)
        if first is None:
            return totals
        with db.transaction(write=True):
            if db.last_id() != last_id:
                raise Refused(f"{db.path} was changed by another process while documents were "
                              "added")
            more = min(COMMIT_BATCHES, max(1, stored)) - 1
            for batch, joined, run in itertools.chain([first], itertools.islice(results, more)):
                counts = store_batch(db, bm25, batch, joined, run)
                totals = list(map(operator.add, totals, counts))
                stored += 1
                last_id = batch[-1][0]
                size += sum(len(t) for _, t in batch if t)
                log(f"{verb}: {totals[0] + totals[2]:,} lines ({size / 1e6:.1f} M characters) in "
                    f"{time.perf_counter() - started:.1f} s")
            db.weigh_runs(db.set_model(bm25), new_only=True)
            if os.environ.get(STOP_BEFORE_COMMIT) == str(transaction):
                os.kill(os.getpid(), signal.SIGSTOP)


def reweigh(db):
    """Weighs every run's classes anew with the stored model, in one transaction: as if every
    stored document were encoded again. Returns the number of documents."""
    with db.transaction(write=True):
        db.weigh_runs(db.model_text(), new_only=False)
        return db.execute("SELECT count(*) FROM documents").fetchone()[0]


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
            counts = ingest(db, bm25, workers, args.corpus, args, "index")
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
            counts = ingest(db, db.model(), workers, args.corpus, args, "add")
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


class Searcher:
    """Answers queries over one snapshot of a database: the model and the postings that were
    committed together when it started."""

    def __init__(self, db, jieba):
        self.db = db
        self.jieba = jieba
        db.execute("BEGIN")
        self.bm25 = db.model()
        # Each run's weights by class. A model that was never trained cannot weight a query; it
        # has no runs either.
        self.weights = {run: unpack(DOUBLE, weights)
                        for run, weights in db.execute("SELECT id, weights FROM runs")}

    def postings(self, token):
        """The ids of the documents that hold the token and its weights in them, as arrays; None
        when no document holds it."""
        ids, weights = [], []
        key = int(token_keys([token])[0][0])
        for run, tokens, ends, id_blob, class_blob in self.db.execute(
                LOOKUP, {"key": key, "token": token, "between": between(token)}):
            # SQLite found the token between separators, and no token holds one.
            position = tokens[1:-1].split(WORD_SEPARATOR).index(token)
            ends = unpack(CLASS, ends)
            start, end = int(ends[position - 1]) if position else 0, int(ends[position])
            ids.append(unpack(ID, id_blob[8 * start:8 * end]))
            weights.append(self.weights[run][unpack(CLASS, class_blob[4 * start:4 * end])])
        return (np.concatenate(ids), np.concatenate(weights)) if ids else None

    def scores(self, text):
        """The ids of the documents that share a token with the text, and their scores, as arrays:
        the dot product of the query's vector and the document's, summed in the order of the
        query's tokens, as a brute-force dot product sums it."""
        columns = []
        if self.weights:
            for token, query_weight in self.bm25.encode_query(words(self.jieba, text)).items():
                found = self.postings(token)
                if found:
                    columns.append((found[0], query_weight * found[1]))
        if len(columns) < 2:
            return columns[0] if columns else (np.empty(0, ID), np.empty(0))
        candidates, inverse = np.unique(np.concatenate([ids for ids, _ in columns]),
                                        return_inverse=True)
        scores = np.zeros(len(candidates))
        start = 0
        for ids, products in columns:
            # A document holds a token once, so one column adds to each score at most once.
            scores[inverse[start:start + len(ids)]] += products
            start += len(ids)
        return candidates, scores

    def search(self, text, top):
        """The top (score, id, text) triples of the documents that score above 0, best first, ties
        by ascending id."""
        ids, scores = self.scores(text)
        kept = scores > 0.0
        if np.count_nonzero(kept) > top:
            # The top-th largest score bounds what is sorted.
            kept &= scores >= np.partition(scores, len(scores) - top)[len(scores) - top]
        ids, scores = ids[kept], scores[kept]
        order = np.lexsort((ids, -scores))[:top]
        best = list(zip(scores[order].tolist(), ids[order].tolist()))
        texts = {}
        for start in range(0, len(best), LOOKUP_IDS):
            wanted = [doc_id for _, doc_id in best[start:start + LOOKUP_IDS]]
            texts.update(self.db.execute(
                f"SELECT id, text FROM documents WHERE id IN ({','.join('?' * len(wanted))})",
                wanted))
        return [(score, doc_id, texts[doc_id]) for score, doc_id in best]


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
        sub.add_argument("--workers", type=count, default=len(os.sched_getaffinity(0)),
                         help="segmenting processes (default: one per CPU that the tool may use)")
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
    except KeyboardInterrupt:
        log("error: interrupted")
        sys.exit(128 + signal.SIGINT)


if __name__ == "__main__":
    main()
