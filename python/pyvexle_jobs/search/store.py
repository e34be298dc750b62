"""The SQLite store of the search tool: the schema and its format version, the connection and its
transactions, the rows of documents, model and runs, and the lock that each writer holds for its
whole run. It reads and writes packed postings as they are; what they mean is in postings."""
import contextlib
import fcntl
import os
import sqlite3
import sys
import time
from pathlib import Path

from pyvexle_jobs.model_file import load_model, model_bytes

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


class Refused(Exception):
    """A request that the tool refuses, with the message to show."""


def log(message):
    print(message, file=sys.stderr, flush=True)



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

    def last_id(self):
        """The largest id that the database holds, stored or skipped; 0 when it holds none."""
        return self.execute("SELECT max(coalesce((SELECT max(id) FROM documents), 0), "
                            "coalesce((SELECT max(id) FROM skipped), 0))").fetchone()[0]

    def add_documents(self, documents, skipped):
        """Stores the (id, text, words) documents and the ids of the lines skipped."""
        self.connection.executemany("INSERT INTO documents VALUES (?, ?, ?)", documents)
        self.connection.executemany("INSERT INTO skipped VALUES (?)", ((i,) for i in skipped))

    def document_count(self):
        return self.execute("SELECT count(*) FROM documents").fetchone()[0]

    def texts(self, ids):
        """{id: text} of the documents of the ids, at most 999 of them: SQLite's smallest limit of
        variables in a statement."""
        return dict(self.execute(
            f"SELECT id, text FROM documents WHERE id IN ({','.join('?' * len(ids))})", ids))

    def run_classes(self, unweighed_only):
        """(id, frequencies, lengths) of every run, or of those not weighed yet."""
        return self.execute("SELECT id, frequencies, lengths FROM runs" +
                            (" WHERE length(weights) = 0" if unweighed_only else "")).fetchall()

    def set_run_weights(self, weights_of_runs):
        """Stores the (weights, id) of runs."""
        self.connection.executemany("UPDATE runs SET weights = ? WHERE id = ?", weights_of_runs)

    def run_weights(self):
        """(id, weights) of every run."""
        return self.execute("SELECT id, weights FROM runs")

    def latest_runs(self):
        """(id, postings) of the runs, the latest first."""
        return self.execute("SELECT id, postings FROM runs ORDER BY id DESC")

    def run_postings(self, run_id):
        """(frequencies, lengths, blocks) of a run, each block (tokens, ends, ids, classes)."""
        return (*self.execute("SELECT frequencies, lengths FROM runs WHERE id = ?",
                              (run_id,)).fetchone(),
                self.execute("SELECT tokens, ends, ids, classes FROM postings WHERE run = ?",
                             (run_id,)).fetchall())

    def delete_runs_from(self, run_id):
        """Deletes the run of the id and every later one, with their postings."""
        self.execute(f"DELETE FROM postings WHERE run >= {run_id}")
        self.execute(f"DELETE FROM runs WHERE id >= {run_id}")

    def insert_run(self, postings, frequencies, lengths, blocks):
        """Stores a run of packed postings, to be weighed when its transaction ends."""
        cursor = self.execute("INSERT INTO runs VALUES (NULL, ?, ?, ?, x'')",
                              (postings, frequencies, lengths))
        self.connection.executemany("INSERT INTO postings VALUES (?, ?, ?, ?, ?, ?, ?)",
                                    ((cursor.lastrowid, *b) for b in blocks))

    def blocks_holding(self, token, key, between):
        """(run, tokens, ends, ids, classes) of the block of each run that holds the token, whose
        key is key and which a block stores as between."""
        return self.execute(LOOKUP, {"key": key, "token": token, "between": between})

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

