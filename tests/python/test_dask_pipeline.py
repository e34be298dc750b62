"""The Dask example, run as a user runs it with Dask's process scheduler on a corpus of two files,
against one model trained on the same documents in one process."""
import importlib
import json
import math
import subprocess
import sys
from pathlib import Path

import pytest

import pyvexle

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_pipeline.py"

CLAUSES = ["今天北京的天气很好", "我们在图书馆里读书", "搜索引擎需要中文分词", "稀疏向量可以用于混合检索",
           "上海的地铁四通八达", "学生们在大学里学习计算机科学", "春天来了公园里的花都开了",
           "这家饭店的菜又便宜又好吃", "他每天早上六点起床跑步", "人工智能改变了我们的生活"]
# Lines with words that the model file writes escaped or raw: quotes, backslashes, control bytes.
ODD_LINES = ['他说"你好"，路径是C:\\temp\\新建', "控制\x01字节与\x7f删除", '反斜杠\\"引号']
NOT_UTF8, BLANK = 11, 23  # the lines made undecodable and blank
QUERY = "北京的天气"
# One pytest worker runs every test here, so that the two runs of the example are made once.
pytestmark = pytest.mark.xdist_group("dask_pipeline")


def corpus_lines():
    lines = [f"{CLAUSES[i % 10]}，{CLAUSES[(7 * i + 3) % 10]}。".encode() for i in range(90)]
    lines[30:30 + len(ODD_LINES)] = [line.encode() for line in ODD_LINES]
    lines[NOT_UTF8] = b"\xff\xfe" + lines[NOT_UTF8]
    lines[BLANK] = b""
    return lines


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The glob of two files, the second with CRLF line ends and none after its last line."""
    directory = tmp_path_factory.mktemp("dask-corpus")
    lines = corpus_lines()
    (directory / "a.txt").write_bytes(b"\n".join(lines[:45]) + b"\n")
    (directory / "b.txt").write_bytes(b"\r\n".join(lines[45:]))
    return str(directory / "*.txt")


def run_pipeline(module_env, dict_dir, corpus, output, *args):
    return subprocess.run([sys.executable, str(EXAMPLE), "--dict-dir", str(dict_dir), "--corpus",
                           corpus, "--output", str(output), "--scheduler", "processes",
                           "--workers", "2", *args],
                          capture_output=True, text=True, env=module_env, timeout=600)


@pytest.fixture(scope="module")
def small_paths(small_data_paths):
    """Data files cut down to the words of the corpus and the query, which every process of a run
    loads in milliseconds."""
    return small_data_paths(CLAUSES + ODD_LINES + [QUERY])


@pytest.fixture(scope="module")
def words_dir(small_paths):
    return Path(small_paths["dict_path"]).parent


@pytest.fixture(scope="module")
def runs(module_env, words_dir, corpus, tmp_path_factory):
    """By partition count: the stdout, model file and vector lines of a run on 5 partitions, then
    of a run on 3 partitions with a query into the same directory, which must drop the extra parts
    of the first."""
    output = tmp_path_factory.mktemp("dask-output")
    results = {}
    for partitions, query in ((5, []), (3, ["--query", QUERY, "--top", "3"])):
        run = run_pipeline(module_env, words_dir, corpus, output, "--partitions", str(partitions),
                           *query)
        assert run.returncode == 0, run.stderr
        parts = sorted((output / "vectors").glob("part-*.jsonl"))
        assert len(parts) == partitions
        vectors = [line for part in parts for line in part.read_text("utf-8").splitlines()]
        results[partitions] = (run.stdout, (output / "model.json").read_bytes(), vectors)
    return results


@pytest.fixture(scope="module")
def whole(small_paths, tmp_path_factory):
    """The words of each line (None for the undecodable one), one model of all the documents,
    that model restored from its file, and the file."""
    jieba = pyvexle.Jieba(**small_paths)
    lines = []
    for line in corpus_lines():
        try:
            lines.append([w for w in jieba.cut(line.decode("utf-8")) if w.strip()])
        except UnicodeDecodeError:
            lines.append(None)
    bm25 = pyvexle.BM25()
    for document in filter(None, lines):
        bm25.train(document)
    path = tmp_path_factory.mktemp("whole") / "model.json"
    bm25.dump(str(path))
    restored = pyvexle.BM25()
    restored.load(path.read_bytes())
    return lines, bm25, restored, path.read_bytes()


def test_merged_model_is_the_model_of_all_documents(runs, whole):
    lines, bm25, _, whole_file = whole
    written = runs[3][1]
    assert written == whole_file  # every count, the document count, b, k1 and the average
    merged = pyvexle.BM25()
    merged.load(written)
    for document in filter(None, lines):
        assert merged.encode_query(document) == bm25.encode_query(document)
        expected = bm25.encode_document(document)
        weights = merged.encode_document(document)
        assert list(weights) == list(expected)
        assert all(math.isclose(weights[t], w, rel_tol=1e-6) for t, w in expected.items())


def test_written_vectors_are_those_of_the_saved_model(runs, whole):
    lines, _, restored, _ = whole
    vectors = runs[3][2]
    assert len(vectors) == len(lines)
    for number, (document, vector) in enumerate(zip(lines, vectors), 1):
        expected = None if document is None else list(restored.encode_document(document).items())
        written = json.loads(vector)
        assert (written if written is None else list(written.items())) == expected, number
    assert (vectors[BLANK], vectors[NOT_UTF8]) == ("{}", "null")


def test_the_number_of_partitions_changes_nothing(runs):
    assert runs[5][1:] == runs[3][1:]


def test_summary_and_best_documents(runs, whole, small_paths):
    lines, bm25, _, _ = whole
    jieba = pyvexle.Jieba(**small_paths)
    stdout = runs[3][0].splitlines()
    documents = list(filter(None, lines))
    assert stdout[-1].startswith(f"{len(documents)} documents, {sum(map(len, documents))} tokens, "
                                 "3 partitions; lines skipped as not UTF-8: 1; ")
    assert stdout[-1].endswith(" seconds")

    query = bm25.encode_query([w for w in jieba.cut(QUERY) if w.strip()])
    scored = []
    for line, vector in zip(corpus_lines(), runs[3][2]):
        weights = json.loads(vector) or {}
        score = sum(w * weights.get(t, 0.0) for t, w in query.items())
        scored.append((f"{score:.4f}", line.decode("utf-8", "replace")))
    scored.sort(reverse=True)
    shown = [tuple(line.split(maxsplit=1)) for line in stdout[1:-1]]
    assert stdout[0] == f"query {QUERY!r} -> {' / '.join(query)}"
    assert [score for score, _ in shown] == [score for score, _ in scored[:3]]
    assert set(shown) <= set(scored)


def test_a_missing_dictionary_fails_before_any_partition_runs(module_env, words_dir, corpus,
                                                              tmp_path):
    partial = tmp_path / "dict"
    partial.mkdir()
    for name in ("jieba.dict.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8"):
        (partial / name).symlink_to(words_dir / name)
    run = run_pipeline(module_env, partial, corpus, tmp_path / "out")
    assert run.returncode != 0
    assert f'RuntimeError: Jieba hmm_path "{partial / "hmm_model.utf8"}"' in run.stderr
    assert not (tmp_path / "out").exists()


def test_a_cluster_address_needs_dask_distributed(module_env, words_dir, corpus, tmp_path):
    try:
        importlib.import_module("distributed")
        pytest.skip("dask.distributed imports here: the address would be connected to")
    except ImportError:
        pass
    run = run_pipeline(module_env, words_dir, corpus, tmp_path / "out", "--scheduler",
                       "tcp://127.0.0.1:8786")
    assert run.returncode != 0
    assert run.stderr.startswith("--scheduler tcp://127.0.0.1:8786 needs dask.distributed, "
                                 "which does not import here (")
    assert run.stderr.endswith("use one of the local schedulers: processes, threads, "
                               "synchronous\n")
