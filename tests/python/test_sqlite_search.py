"""pyvexle-search run as a user runs it, on small corpora: its answers against a ranking
computed with pyvexle directly, add and reindex against one index, its refusals, a process killed
or interrupted in the middle of a batch, writers beside readers and beside each other, and a
database on a read-only file system."""
import contextlib
import io
import math
import multiprocessing
import os
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import psutil
import pytest

import pyvexle
from pyvexle_jobs.search import cli, workers

# pyvexle-search, as python -m runs it, and as a launcher runs it that makes it stop itself
# inside the transaction that its first argument numbers, before the commit.
TOOL = [sys.executable, "-m", "pyvexle_jobs.search"]
STOPPED = [sys.executable, str(Path(__file__).with_name("search_stopped.py"))]
CLAUSES = ["今天北京的天气很好", "我们在图书馆里读书", "搜索引擎需要中文分词",
           "稀疏向量可以用于sparsevectorretrieval混合检索",
           "上海的地铁四通八达", "学生们在大学里学习计算机科学", "春天来了公园里的花都开了",
           "这家饭店的菜又便宜\0又好吃", "他每天早上六点起床跑步", "人工智能改变了我们的生活",
           "北京的大学很多", "床前明月光疑是地上霜"]
QUERIES = ["北京的天气", "大学", "明月光", "我们的生活很好", "，", "没有的词语", "   ", "图书馆 地铁 跑步",
           "SparseVectorRetrieval", "sparsevectorretrieval混合", "便宜\0"]
# The lines of two corpus files: sentences of one to three clauses, repeated lines (equal scores,
# ranked by id), a line without words, a line of another encoding, CRLF line ends, a NUL
# character (a word of its own), a word of 21 letters.
FIRST = ([f"{CLAUSES[i % 12]}，{CLAUSES[(5 * i + 1) % 12]}。".encode() for i in range(40)]
         + [b"   ", "北京的大学很多".encode("gbk"), "北京的大学很多".encode()] * 2
         + ["学生们在大学里学习计算机科学".encode() + b"\r"])
SECOND = ([CLAUSES[(7 * i) % 12].encode() for i in range(30)] + [b"\xff\xfe"]
          + [f"{CLAUSES[i % 12]}{CLAUSES[(i + 3) % 12]}{CLAUSES[(i + 7) % 12]}".encode()
             for i in range(25)])
# Small batches, so that every corpus spans several transactions.
BATCH = ["--batch-characters", "300"]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The two corpus files, and the file of queries."""
    directory = tmp_path_factory.mktemp("corpus")
    paths = []
    for name, lines in (("first.txt", FIRST), ("second.txt", SECOND)):
        paths.append(directory / name)
        paths[-1].write_bytes(b"\n".join(lines) + b"\n")
    queries = directory / "queries.txt"
    queries.write_text("\n".join(QUERIES) + "\n", encoding="utf-8")
    return paths, queries


def run_tool(*args, check=True):
    """Runs the command in this process, as main(argv), with its output captured: its exit status,
    standard output and standard error, as subprocess.run gives them."""
    out, err = io.TextIOWrapper(io.BytesIO()), io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
    status = 0
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            cli.main(list(map(str, args)))
        except SystemExit as exit:
            # As the interpreter ends a process that raises it.
            if isinstance(exit.code, str):
                print(exit.code, file=sys.stderr)
            status = exit.code if isinstance(exit.code, int) else 1 if exit.code else 0
    out.flush(), err.flush()
    run = subprocess.CompletedProcess(args, status, out.buffer.getvalue(), err.buffer.getvalue())
    if check:
        assert run.returncode == 0, run.stderr.decode()
    return run


def run_process(module_env, *args, timeout):
    """Runs the command in a process of its own, which fails the test if it takes longer than
    timeout seconds."""
    run = subprocess.run([*TOOL, *map(str, args)], capture_output=True, env=module_env,
                         timeout=timeout)
    assert run.returncode == 0, run.stderr.decode()
    return run


def index(dict_dir, db, paths, *options):
    return run_tool("index", "--db", db, "--corpus", *paths, "--dict-dir", dict_dir,
                    *BATCH, *options)


def answers(db, queries, top):
    return run_tool("query", "--db", db, "--top", top,
                    "--queries", queries).stdout.decode()


def documents_of(paths):
    """(id, text) of the decodable lines of the files, ids counted across them."""
    lines = [line for path in paths for line in path.read_bytes().split(b"\n")[:-1]]
    documents = []
    for doc_id, line in enumerate(lines, start=1):
        try:
            documents.append((doc_id, line.removesuffix(b"\r").decode()))
        except UnicodeDecodeError:
            pass
    return documents


def brute_force(jieba, documents, top, b=0.75, k1=1.2, queries=QUERIES):
    """What query prints for the queries, from a model of pyvexle trained on the documents in order
    and every document's vector scored against each query's."""
    cut = {doc_id: [w for w in jieba.cut(text) if w.strip()] for doc_id, text in documents}
    bm25 = pyvexle.BM25(b, k1)
    for doc_id, _ in documents:
        if cut[doc_id]:
            bm25.train(cut[doc_id])
    vectors = {doc_id: bm25.encode_document(w) for doc_id, w in cut.items()}
    texts = dict(documents)
    out = []
    for query in queries:
        out.append(f"# {query}\n")
        weights = bm25.encode_query([w for w in jieba.cut(query) if w.strip()])
        scores = [(sum(q * vector.get(t, 0.0) for t, q in weights.items()), doc_id)
                  for doc_id, vector in vectors.items()]
        ranked = sorted(((s, i) for s, i in scores if s > 0.0), key=lambda p: (-p[0], p[1]))
        out += [f"{s:.6f}\t{i}\t{texts[i]}\n" for s, i in ranked[:top]]
    return "".join(out)


@pytest.mark.parametrize("options, b, k1, top", [
    ([], 0.75, 1.2, 10),
    (["--b", "0.3", "--k1", "2", "--workers", "1"], 0.3, 2.0, 4),
    (["--b", "1", "--k1", "0"], 1.0, 0.0, 50),
], ids=["defaults", "b-k1-top", "k1-zero"])
def test_answers_equal_a_brute_force_ranking(dict_dir, jieba, corpus, tmp_path,
                                             options, b, k1, top):
    paths, queries = corpus
    db = tmp_path / "search.db"
    index(dict_dir, db, paths, *options)
    expected = brute_force(jieba, documents_of(paths), top, b, k1)
    assert answers(db, queries, top) == expected
    assert expected.count("\t") > 2 * len(QUERIES)
    assert_encoded(db)


def stored_vectors(connection):
    """Each document's vector as the database stores it, {id: {token: weight}}: the postings of
    every run, each weighed by its run's weight of its class."""
    weights = {run: memoryview(w).cast("d") for run, w in
               connection.execute("SELECT id, weights FROM runs")}
    vectors = {}
    for run, tokens, ends, ids, classes in connection.execute(
            "SELECT run, tokens, ends, ids, classes FROM postings"):
        ids, classes = memoryview(ids).cast("q"), memoryview(classes).cast("I")
        start = 0
        assert tokens.startswith("\n") and tokens.endswith("\n")
        for token, end in zip(tokens[1:-1].split("\n"), memoryview(ends).cast("I")):
            for i in range(start, end):
                assert token not in vectors.setdefault(ids[i], {})
                vectors[ids[i]][token] = weights[run][classes[i]]
            start = end
    return vectors


def assert_encoded(db, first_id=1):
    """Checks that every stored vector, of the documents from first_id on, is to the bit what the
    stored model's encode_document gives the document's words, and that documents without words
    have none."""
    with sqlite3.connect(db) as connection:
        bm25 = pyvexle.BM25()
        bm25.load(connection.execute("SELECT text FROM model").fetchone()[0])
        expected = {doc_id: bm25.encode_document(words.split("\n")) for doc_id, words in
                    connection.execute("SELECT id, words FROM documents WHERE words != '' AND "
                                       "id >= ?", (first_id,))}
        stored = {doc_id: vector for doc_id, vector in stored_vectors(connection).items()
                  if doc_id >= first_id}
        assert stored == expected


def test_tokens_that_share_a_key_are_told_apart(dict_dir, jieba, tmp_path):
    # A Thue-Morse word of 2,048 letters and its complement: a polynomial hash modulo 2**64 gives
    # both the same key, whatever its odd base.
    swap = str.maketrans("ab", "ba")
    first = "a"
    for _ in range(11):
        first += first.translate(swap)
    second = first.translate(swap)
    corpus, queries = tmp_path / "corpus.txt", tmp_path / "queries.txt"
    corpus.write_text(f"{first}\n北京{second}\n{second} {first}\n北京的大学很多\n", encoding="utf-8")
    queries.write_text(f"{first}\n{second}\n北京\n", encoding="utf-8")
    db = tmp_path / "search.db"
    # A batch a line: both words in one batch, and in runs that merge.
    index(dict_dir, db, [corpus], "--batch-characters", "1")
    expected = brute_force(jieba, documents_of([corpus]), 10,
                           queries=queries.read_text(encoding="utf-8").splitlines())
    assert answers(db, queries, 10) == expected
    assert expected.count("\t") == 2 * (2 + 2 + 2)
    assert_encoded(db)


def test_a_line_that_is_not_utf8_is_skipped_and_counted(dict_dir, corpus, tmp_path):
    paths, _ = corpus
    run = index(dict_dir, tmp_path / "search.db", paths)
    summary = run.stdout.decode()
    assert summary.startswith("indexed 100 documents (")
    assert ", 3 lines skipped as not UTF-8, in " in summary
    with sqlite3.connect(tmp_path / "search.db") as connection:
        assert connection.execute("SELECT id FROM skipped").fetchall() == [(42,), (45,), (78,)]


def contents(db):
    """Everything that a query depends on: documents, skipped ids, the model file, and the stored
    vectors whatever runs and blocks they were stored in."""
    with sqlite3.connect(db) as connection:
        return (connection.execute("SELECT * FROM documents ORDER BY id").fetchall(),
                connection.execute("SELECT * FROM skipped ORDER BY id").fetchall(),
                connection.execute("SELECT text FROM model").fetchall(),
                stored_vectors(connection))


def test_add_then_reindex_equals_one_index(dict_dir, corpus, tmp_path):
    paths, queries = corpus
    whole, parts = tmp_path / "whole.db", tmp_path / "parts.db"
    index(dict_dir, whole, paths)
    index(dict_dir, parts, paths[:1])
    # One line a batch: each batch makes a run, and the small runs merge.
    added = run_tool("add", "--db", parts, "--corpus", paths[1],
                     "--batch-characters", "1")
    assert added.stdout.decode().startswith("added 55 documents (")
    batches = added.stderr.decode().count("add: ")
    with sqlite3.connect(parts) as connection:
        runs, = connection.execute("SELECT count(*) FROM runs").fetchone()
    assert batches == 56 and runs <= 2 * math.log2(batches)
    assert contents(parts) != contents(whole)  # vectors of the first file: an older average
    run_tool("reindex", "--db", parts)
    assert contents(parts) == contents(whole)
    assert_encoded(parts)
    assert answers(parts, queries, 10) == answers(whole, queries, 10)


def test_add_weighs_what_it_adds_with_the_model_it_stores(dict_dir, corpus, tmp_path):
    paths, _ = corpus
    db = tmp_path / "search.db"
    index(dict_dir, db, paths[:1])
    # One transaction: the documents that it adds have the weights of the model that it stores.
    run_tool("add", "--db", db, "--corpus", paths[1], "--batch-characters", "100000")
    assert_encoded(db, first_id=len(paths[0].read_bytes().split(b"\n")))


def other_format(db):
    db.unlink()
    with sqlite3.connect(db) as connection:
        connection.execute("CREATE TABLE notes (text TEXT)")


def other_version(db):
    with sqlite3.connect(db) as connection:
        connection.execute("PRAGMA user_version = 2")


def other_model(db):
    with sqlite3.connect(db) as connection:
        connection.execute("UPDATE model SET text = '{}'")


def not_sqlite(db):
    db.write_text("北京的大学很多\n", encoding="utf-8")


REFUSALS = [
    ("existing", "index", None, [], "exists; give --replace"),
    ("missing add", "add", "missing", [], "no database at"),
    ("missing query", "query", "missing", ["北京"], "no database at"),
    ("missing reindex", "reindex", "missing", [], "no database at"),
    ("other format", "query", other_format, ["北京"], "is not a search database of this tool"),
    ("not SQLite", "add", not_sqlite, [], "is not a search database (file is not a database)"),
    ("other version", "reindex", other_version, [], "has layout version 2; this tool reads "
     "version 3 only (index the corpus anew)"),
    ("not a model", "reindex", other_model, [], "the stored model is not the text of a BM25 model "
     "file"),
    ("no dictionaries", "index", None, ["--replace", "--dict-dir", "."],
     'jieba.dict.utf8": cannot open'),
    ("b below 0", "index", None, ["--replace", "--b", "-0.1"],
     "--b must be a number from 0 to 1, not '-0.1'"),
    ("b above 1", "index", None, ["--replace", "--b", "1.5"], "--b must be a number from 0 to 1"),
    ("b NaN", "index", None, ["--replace", "--b", "nan"], "--b must be a number from 0 to 1"),
    ("k1 negative", "index", None, ["--replace", "--k1", "-1"],
     "--k1 must be a finite number of at least 0, not '-1'"),
    ("k1 infinite", "index", None, ["--replace", "--k1", "inf"], "--k1 must be a finite number"),
    ("k1 text", "index", None, ["--replace", "--k1", "high"],
     "--k1 must be a finite number of at least 0, not 'high'"),
]


@pytest.fixture(scope="module")
def small_db(dict_dir, corpus, tmp_path_factory):
    """A database of the first corpus file, which the refusals copy."""
    db = tmp_path_factory.mktemp("small") / "search.db"
    index(dict_dir, db, corpus[0][:1], "--b", "0.5")
    return db


@pytest.mark.parametrize("command, make, options, message", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_refusals_leave_the_database_as_it_was(dict_dir, corpus, small_db, tmp_path,
                                               command, make, options, message):
    paths, _ = corpus
    db = tmp_path / "search.db"
    if make != "missing":
        shutil.copyfile(small_db, db)
        if make:
            make(db)
    before = db.read_bytes() if db.exists() else None
    if command in ("index", "add"):
        options = ["--corpus", paths[1], "--dict-dir", dict_dir, *options]
        # A --dict-dir among the options overrides this one: argparse keeps the last.
    run = run_tool(command, "--db", db, *options, check=False)
    assert run.returncode != 0 and message in run.stderr.decode()
    assert (db.read_bytes() if db.exists() else None) == before


def consistent(db, jieba):
    """Checks that the database's model was trained on exactly the documents it holds, and that
    every document with words has a stored weight for each of its words and no other: the
    documents' (id, text)."""
    with sqlite3.connect(db) as connection:
        documents = connection.execute("SELECT id, text, words FROM documents").fetchall()
        model = connection.execute("SELECT text FROM model").fetchone()[0]
        posted = {doc_id: set(vector) for doc_id, vector in stored_vectors(connection).items()}
    bm25 = pyvexle.BM25(0.75, 1.2)
    for _, text, words in documents:
        assert (words.split("\n") if words else []) == [w for w in jieba.cut(text) if w.strip()]
        if words:
            bm25.train(words.split("\n"))
    path = db.parent / "model.json"
    bm25.dump(str(path))
    assert model == path.read_text(encoding="utf-8")
    assert posted == {doc_id: set(words.split("\n")) for doc_id, _, words in documents if words}
    return [(doc_id, text) for doc_id, text, _ in documents]


@pytest.mark.parametrize("command", ["index", "add"])
def test_a_process_killed_before_a_commit_leaves_whole_batches(module_env, dict_dir, jieba,
                                                               corpus, tmp_path, command):
    paths, queries = corpus
    db = tmp_path / "search.db"
    if command == "add":
        index(dict_dir, db, paths[:1])
        args = ["add", "--db", db, "--corpus", paths[1]]
    else:
        args = ["index", "--db", db, "--corpus", *paths, "--dict-dir", dict_dir]
    before = len(consistent(db, jieba)) if command == "add" else 0
    # The tool stops itself inside the transaction of its third batch; it is killed there.
    process = subprocess.Popen([*STOPPED, "3", *map(str, args), *BATCH], env=module_env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, status = os.waitpid(process.pid, os.WUNTRACED)
        assert os.WIFSTOPPED(status), process.stderr.read().decode()
        workers = psutil.Process(process.pid).children(recursive=True)
        # Meanwhile a query answers over what was committed: the write-ahead log does not block it.
        during = answers(db, queries, 10)
    finally:
        process.kill()
        process.wait()
        process.stderr.close()
    # The tool's worker processes end with it.
    _, alive = psutil.wait_procs(workers, timeout=30)
    for leftover in alive:
        leftover.kill()
    assert workers and not alive
    kept = consistent(db, jieba)
    assert before < len(kept) < len(documents_of(paths)) and kept == documents_of(paths)[:len(kept)]
    assert answers(db, queries, 10) == during
    run_tool("reindex", "--db", db)
    assert answers(db, queries, 10) == brute_force(jieba, kept, 10)


def test_a_query_file_saved_on_windows_asks_the_same(small_db, corpus, tmp_path):
    _, queries = corpus
    windows = tmp_path / "queries.txt"
    windows.write_bytes(b"\xef\xbb\xbf" + queries.read_bytes().replace(b"\n", b"\r\n"))
    assert answers(small_db, windows, 10) == answers(small_db, queries, 10)


def test_top_beyond_the_variables_of_a_statement(dict_dir, jieba, tmp_path):
    # More documents that hold the query's word than Debian's SQLite takes variables in one
    # statement (250,000; SQLite's own builds take 32,766), and all of them asked for.
    lines = ["北京", "北京的大学很多", "北京北京"]
    corpus = tmp_path / "corpus.txt"
    corpus.write_text("".join(f"{lines[i % 3]}\n" for i in range(250_001)), encoding="utf-8")
    db = tmp_path / "search.db"
    run_tool("index", "--db", db, "--corpus", corpus, "--dict-dir", dict_dir)
    found = run_tool("query", "--db", db, "--top", 250_001, "北京").stdout.decode()
    assert found == brute_force(jieba, documents_of([corpus]), 250_001, queries=["北京"])
    assert found.count("\n") == 250_002


@pytest.fixture
def reader(small_db, tmp_path):
    """A copy of small_db, and a connection to it that holds a read transaction."""
    db = tmp_path / "search.db"
    shutil.copyfile(small_db, db)
    connection = sqlite3.connect(db, isolation_level=None)
    connection.execute("BEGIN")
    connection.execute("SELECT count(*) FROM documents").fetchone()
    yield db, connection
    connection.close()


def test_writers_finish_while_a_reader_holds_its_snapshot(module_env, corpus, reader):
    paths, _ = corpus
    db, connection = reader
    before = connection.execute("SELECT count(*) FROM documents").fetchone()
    # A writer that waited for the reader would take BUSY_SECONDS (10 minutes) or more.
    run_process(module_env, "reindex", "--db", db, timeout=60)
    run_process(module_env, "add", "--db", db, "--corpus", paths[1], *BATCH, timeout=60)
    assert connection.execute("SELECT count(*) FROM documents").fetchone() == before
    log = Path(f"{db}-wal")
    assert log.stat().st_size > 0  # the reader kept the commits in the log
    connection.execute("COMMIT")
    # The next writer empties the log, with the reader still connected.
    run_process(module_env, "reindex", "--db", db, timeout=60)
    assert log.stat().st_size == 0
    assert_encoded(db)


def read_until(process, text, seconds=60):
    """The process's standard error up to text, which must come before it ends and in time."""
    seen = b""
    deadline = time.monotonic() + seconds
    while text.encode() not in seen:
        ready, _, _ = select.select([process.stderr], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(process.stderr.fileno(), 65536) if ready else b""
        assert chunk, f"no {text!r} on standard error: {seen.decode()}"
        seen += chunk
    return seen.decode()


def stopped_add(module_env, db, path, transaction):
    """An add of the file that stops itself inside the given transaction, in a session of its
    own, and is stopped."""
    process = subprocess.Popen([*STOPPED, transaction, "add", "--db", str(db), "--corpus",
                                str(path), *BATCH],
                               env=module_env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    _, status = os.waitpid(process.pid, os.WUNTRACED)
    assert os.WIFSTOPPED(status), process.stderr.read().decode()
    return process


def ended(process):
    """(exit status, standard output, standard error) of a process, which must end in time."""
    out, err = process.communicate(timeout=120)
    return process.returncode, out.decode(), err.decode()


# A second writer while an add is at work: (its arguments, whether it waits for the add, the
# files whose lines the database holds at the end, first given as 0).
SECOND_WRITERS = [
    ("add", ["add", "--corpus", 1, *BATCH], True, [0, 1, 1]),
    ("reindex", ["reindex"], True, [0, 1]),
    ("replace", ["index", "--replace", "--corpus", 0, *BATCH], False, [0, 1]),
]


@pytest.mark.parametrize("args, waits, files", [w[1:] for w in SECOND_WRITERS],
                         ids=[w[0] for w in SECOND_WRITERS])
def test_a_second_writer_waits_for_an_add_or_is_refused(module_env, dict_dir, jieba, corpus,
                                                       tmp_path, args, waits, files):
    paths, _ = corpus
    db = tmp_path / "search.db"
    index(dict_dir, db, paths[:1])
    first = stopped_add(module_env, db, paths[1], "2")
    try:
        args = [paths[a] if isinstance(a, int) else a for a in args]
        if args[0] == "index":
            args += ["--dict-dir", dict_dir]
        second = subprocess.Popen([*TOOL, *map(str, args), "--db", str(db)],
                                  env=module_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if waits:
                read_until(second, "waiting for another process to finish writing")
            else:
                status, _, err = ended(second)
                assert status == 1 and "is being written by another process" in err, err
            os.kill(first.pid, signal.SIGCONT)
            status, out, err = ended(first)
            assert status == 0 and out.startswith("added 55 documents ("), err
            status, _, err = ended(second)
            assert status == (0 if waits else 1) and "Traceback" not in err, err
        finally:
            second.kill()
            second.wait()
    finally:
        first.kill()
        first.wait()
    assert consistent(db, jieba) == documents_of([paths[f] for f in files])
    if args[0] == "reindex":
        assert_encoded(db)  # it weighed the add's documents too


def test_ctrl_c_stops_an_add_with_one_line(module_env, dict_dir, jieba, corpus, tmp_path):
    paths, _ = corpus
    db = tmp_path / "search.db"
    index(dict_dir, db, paths[:1])
    process = stopped_add(module_env, db, paths[1], "2")
    try:
        # As a terminal does: to every process of the command, its workers too. The tool stops in
        # its second transaction, or after committing it if the interrupt comes at its commit.
        os.killpg(process.pid, signal.SIGINT)
        os.killpg(process.pid, signal.SIGCONT)
        status, _, err = ended(process)
    finally:
        process.kill()
        process.wait()
    lines = [line for line in err.splitlines() if not line.startswith("add: ")]
    assert status == 130 and lines == ["error: interrupted"], err
    kept = consistent(db, jieba)
    assert len(documents_of(paths[:1])) < len(kept) < len(documents_of(paths))
    assert kept == documents_of(paths)[:len(kept)]


def test_a_worker_ends_quietly_when_the_tool_has_gone(dict_dir, capfd):
    context = multiprocessing.get_context("spawn")
    ours, theirs = context.Pipe()
    process = context.Process(target=workers.worker, args=(theirs, str(dict_dir), True))
    process.start()
    theirs.close()
    try:
        assert ours.recv() == ("ready",)
        # The tool reads no more, as when it stops early: the worker's answer has nowhere to go.
        with socket.socket(fileno=os.dup(ours.fileno())) as end:
            end.shutdown(socket.SHUT_RD)
        ours.send([(1, "北京的大学很多")])
        process.join(60)
    finally:
        ours.close()
        process.kill()
        process.join()
    assert process.exitcode == 0
    assert capfd.readouterr().err == ""


@pytest.fixture(scope="module")
def read_only(module_env):
    """Runs the tool with a directory mounted read-only over itself, in a user and mount namespace
    of its own: a read-only file system as the tool sees it, which needs no privilege (permissions
    would not stop root) and leaves the mounts of the machine as they are."""
    namespace = ["unshare", "--user", "--map-root-user", "--mount"]
    if shutil.which("unshare") is None or subprocess.run([*namespace, "true"]).returncode != 0:
        pytest.skip("user and mount namespaces are not available here")

    def run(directory, *args):
        return subprocess.run([*namespace, "sh", "-c", 'mount --bind -o ro "$0" "$0" && exec "$@"',
                               str(directory), *TOOL, *map(str, args)],
                              capture_output=True, env=module_env, timeout=300)
    return run


@pytest.mark.parametrize("log", [False, True], ids=["closed", "log-with-commits"])
def test_a_database_on_a_read_only_file_system(corpus, reader, read_only, log):
    paths, queries = corpus
    db, connection = reader
    if log:
        # The reader keeps the add's commits in the log, which a read-only connection reads.
        run_tool("add", "--db", db, "--corpus", paths[1], *BATCH)
        assert Path(f"{db}-wal").stat().st_size > 0
    else:
        connection.close()
        assert not Path(f"{db}-wal").exists()
    expected = answers(db, queries, 10)
    before = db.read_bytes()
    found = read_only(db.parent, "query", "--db", db, "--queries", queries)
    assert found.returncode == 0 and found.stdout.decode() == expected, found.stderr.decode()
    refused = read_only(db.parent, "add", "--db", db, "--corpus", paths[1])
    assert refused.returncode == 1
    assert refused.stderr.decode() == f"error: {db} cannot be written (Read-only file system)\n"
    assert db.read_bytes() == before
