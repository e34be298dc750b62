"""The Dask example, run as a user runs it on a corpus of two files with each of its schedulers,
against one model trained on the same documents in one process."""
import json
import math
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import pyvexle
from dask_runs import (BLANK, CLAUSES, NOT_UTF8, ODD_LINES, PIPELINE, RUN_SECONDS, check_outputs,
                       corpus_lines, reference, run_example, write_corpus, written_vectors)

QUERY = "北京的天气"
# The scheduler, least number of partitions and further arguments of each run, in the order in
# which they write into one output directory, so that each must remove the parts of the one before
# beyond its own.
RUNS = [("processes", 5, []), ("threads", 4, []), ("synchronous", 2, []),
        ("local-cluster", 3, ["--query", QUERY, "--top", "3"])]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return write_corpus(tmp_path_factory.mktemp("dask-corpus"))


@pytest.fixture(scope="module")
def small_paths(small_data_paths):
    """Data files cut down to the words of the corpus and the query, which every process of a run
    loads in milliseconds."""
    return small_data_paths(CLAUSES + ODD_LINES + [QUERY])


@pytest.fixture(scope="module")
def small_jieba(small_paths):
    return pyvexle.Jieba(**small_paths)


@pytest.fixture(scope="module")
def whole(small_jieba, tmp_path_factory):
    return reference(small_jieba, tmp_path_factory.mktemp("whole"))


@pytest.fixture(scope="module")
def runs(module_env, small_paths, corpus, tmp_path_factory):
    """By scheduler: the run and a copy of the output directory as it left it."""
    dict_dir = Path(small_paths["dict_path"]).parent
    output = tmp_path_factory.mktemp("dask-output") / "out"
    results = {}
    for scheduler, partitions, extra in RUNS:
        run = run_example(["--dict-dir", str(dict_dir), "--corpus", corpus, "--output", str(output),
                           "--scheduler", scheduler, "--workers", "2",
                           "--partitions", str(partitions), *extra], module_env)
        copy = tmp_path_factory.mktemp(f"dask-{scheduler}")
        if output.exists():
            shutil.copytree(output, copy, dirs_exist_ok=True)
        results[scheduler] = run, copy
    return results


@pytest.mark.parametrize("scheduler, partitions", [(s, p) for s, p, _ in RUNS],
                         ids=[s for s, _, _ in RUNS])
def test_every_scheduler_writes_the_model_and_vectors_of_one_process(runs, whole, scheduler,
                                                                     partitions):
    run, output = runs[scheduler]
    assert check_outputs(run, output, whole) >= partitions


def test_merged_model_is_the_model_of_all_documents(runs, whole):
    merged = pyvexle.BM25()
    merged.load((runs["local-cluster"][1] / "model.json").read_bytes())
    for document in filter(None, whole.words):
        assert merged.encode_query(document) == whole.model.encode_query(document)
        expected = whole.model.encode_document(document)
        weights = merged.encode_document(document)
        assert list(weights) == list(expected)
        assert all(math.isclose(weights[t], w, rel_tol=1e-6) for t, w in expected.items())


def test_blank_and_undecodable_lines_keep_their_place(runs):
    _, vectors = written_vectors(runs["local-cluster"][1])
    assert (vectors[BLANK], vectors[NOT_UTF8]) == ("{}", "null")


def test_local_cluster_shows_its_scheduler_and_progress_on_stderr(runs):
    stderr = runs["local-cluster"][0].stderr
    assert "scheduler tcp://127.0.0.1:" in stderr and ", 2 workers; " in stderr
    assert ("; dashboard http://127.0.0.1:" in stderr
            or "; no dashboard (bokeh is not installed where the scheduler runs)" in stderr)
    assert "| 100% Completed |" in stderr


def test_best_documents(runs, whole, small_jieba):
    stdout = runs["local-cluster"][0].stdout.splitlines()
    query = whole.model.encode_query([w for w in small_jieba.cut(QUERY) if w.strip()])
    _, vectors = written_vectors(runs["local-cluster"][1])
    scored = []
    for line, vector in zip(corpus_lines(), vectors):
        weights = json.loads(vector) or {}
        score = sum(w * weights.get(t, 0.0) for t, w in query.items())
        scored.append((f"{score:.4f}", line.decode("utf-8", "replace")))
    scored.sort(reverse=True)
    shown = [tuple(line.split(maxsplit=1)) for line in stdout[1:-1]]
    assert stdout[0] == f"query {QUERY!r} -> {' / '.join(query)}"
    assert [score for score, _ in shown] == [score for score, _ in scored[:3]]
    assert set(shown) <= set(scored)


def test_a_missing_dictionary_fails_before_any_partition_runs(module_env, dict_dir, corpus,
                                                              tmp_path):
    partial = tmp_path / "dict"
    partial.mkdir()
    for name in ("jieba.dict.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8"):
        (partial / name).symlink_to(dict_dir / name)
    run = run_example(["--dict-dir", str(partial), "--corpus", corpus, "--output",
                       str(tmp_path / "out")], module_env)
    assert run.returncode != 0
    assert f'RuntimeError: Jieba hmm_path "{partial / "hmm_model.utf8"}"' in run.stderr
    assert "scheduler tcp://" not in run.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("scheduler", ["local-cluster", "tcp://127.0.0.1:8786"],
                         ids=["local_cluster", "address"])
def test_a_cluster_needs_dask_distributed(monkeypatch, dict_dir, corpus, tmp_path, scheduler):
    from pyvexle_jobs.pipeline import cli
    # None in sys.modules makes the import fail as it fails where distributed is not installed.
    for name in ("distributed", "dask.distributed"):
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(SystemExit) as exit:
        cli.main(["--dict-dir", str(dict_dir), "--corpus", corpus, "--output",
                  str(tmp_path / "out"), "--scheduler", scheduler])
    message = exit.value.code
    assert message.startswith(f"--scheduler {scheduler} needs dask.distributed, which does not "
                              "import here (")
    assert message.endswith("use one of the local schedulers: processes, threads, synchronous")
    assert not (tmp_path / "out").exists()


# Options and inputs that the command refuses before any work, and the line it refuses them with;
# {tmp} is a directory of the test, in which "file" is a file.
REFUSED = [
    ("split_every_1", ["--split-every", "1"], "pyvexle-dask: error: argument --split-every: must "
     "be at least 2, not 1"),
    ("split_every_0", ["--split-every", "0"], "pyvexle-dask: error: argument --split-every: must "
     "be at least 2, not 0"),
    ("split_every_negative", ["--split-every", "-1"], "pyvexle-dask: error: argument "
     "--split-every: must be at least 2, not -1"),
    ("b_nan", ["--b", "nan"], "pyvexle-dask: error: argument --b: --b must be a number from 0 to "
     "1, not 'nan'"),
    ("b_above_1", ["--b", "2"], "pyvexle-dask: error: argument --b: --b must be a number from 0 "
     "to 1, not '2'"),
    ("k1_negative", ["--k1", "-1"], "pyvexle-dask: error: argument --k1: --k1 must be a finite "
     "number of at least 0, not '-1'"),
    ("k1_infinite", ["--k1", "inf"], "pyvexle-dask: error: argument --k1: --k1 must be a finite "
     "number of at least 0, not 'inf'"),
    ("missing_corpus", ["--corpus", "{tmp}/missing.txt"],
     "error: no corpus file {tmp}/missing.txt"),
    ("glob_of_no_file", ["--corpus", "{tmp}/none-*.txt"],
     "error: no corpus file {tmp}/none-*.txt"),
    ("output_is_a_file", ["--output", "{tmp}/file"],
     "error: --output {tmp}/file: {tmp}/file is not a directory"),
    ("output_under_a_file", ["--output", "{tmp}/file/out"],
     "error: --output {tmp}/file/out: {tmp}/file is not a directory"),
]


@pytest.mark.parametrize("args, line", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_before_any_work(small_paths, corpus, tmp_path, capsys, args, line):
    from pyvexle_jobs.pipeline import cli
    (tmp_path / "file").write_text("kept\n")
    args = [arg.format(tmp=tmp_path) for arg in args]
    defaults = {"--corpus": corpus, "--output": str(tmp_path / "out")}
    for option, value in defaults.items():
        if option not in args:
            args += [option, value]
    with pytest.raises(SystemExit) as exit:
        cli.main(["--dict-dir", str(Path(small_paths["dict_path"]).parent),
                  "--scheduler", "synchronous", *args], prog="pyvexle-dask")
    code = exit.value.code
    said = code if isinstance(code, str) else capsys.readouterr().err.splitlines()[-1]
    assert code != 0 and said == line.format(tmp=tmp_path)
    assert not (tmp_path / "out").exists() and (tmp_path / "file").read_text() == "kept\n"


def test_a_byte_order_mark_is_dropped_as_the_search_tool_drops_it(small_paths, tmp_path, capsys):
    """Each file starts with a mark; a later line that starts with U+FEFF keeps it, in both."""
    from pyvexle_jobs.pipeline import cli
    from pyvexle_jobs.search.corpus import file_lines
    files = [tmp_path / "a.txt", tmp_path / "b.txt"]
    files[0].write_bytes("\ufeff今天北京的天气很好\n\ufeff上海的地铁四通八达\n我们在图书馆里读书\n"
                         .encode())
    files[1].write_bytes("\ufeff搜索引擎需要中文分词\r\n他每天早上六点起床跑步".encode())
    jieba = pyvexle.Jieba(**small_paths)
    expected = pyvexle.BM25()
    for path in files:
        for text in file_lines(path):
            expected.train([w for w in jieba.cut(text) if w.strip()])
    expected.dump(str(tmp_path / "expected.json"))
    cli.main(["--dict-dir", str(Path(small_paths["dict_path"]).parent),
              "--corpus", *map(str, files), "--output", str(tmp_path / "out"),
              "--scheduler", "synchronous", "--partitions", "4"])
    assert capsys.readouterr().out.startswith("5 documents, ")
    assert ((tmp_path / "out" / "model.json").read_bytes()
            == (tmp_path / "expected.json").read_bytes())


def test_a_model_file_that_does_not_fit_on_the_disk(module_env, small_paths, tmp_path):
    """The output is a file system of 8 KB, mounted in a user and mount namespace of the run's
    own: the model of 3000 distinct words does not fit in it."""
    namespace = ["unshare", "--user", "--map-root-user", "--mount"]
    if shutil.which("unshare") is None or subprocess.run([*namespace, "true"]).returncode != 0:
        pytest.skip("user and mount namespaces are not available here")
    corpus = tmp_path / "words.txt"
    corpus.write_text("\n".join(" ".join(f"w{n}x{i}" for i in range(300)) for n in range(10)))
    output = tmp_path / "out"
    output.mkdir()
    run = subprocess.run([*namespace, "sh", "-c",
                          'mount -t tmpfs -o size=8k tmpfs "$0" && exec "$@"', str(output),
                          *PIPELINE, "--dict-dir", str(Path(small_paths["dict_path"]).parent),
                          "--corpus", str(corpus), "--output", str(output),
                          "--scheduler", "synchronous"],
                         capture_output=True, env=module_env, timeout=RUN_SECONDS)
    assert run.returncode == 1
    assert run.stderr.decode().splitlines()[-1] == (
        f"error: {output}/model.json: Failed to dump: Unable to write file (No space left on "
        "device)")
