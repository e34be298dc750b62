"""The examples, run as a user runs them on a small corpus: the scripts of the two commands with
the arguments they always took, and a command whose extra is missing."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

CLAUSES = ["今天北京的天气很好", "我们在图书馆里读书", "搜索引擎需要中文分词", "稀疏向量可以用于混合检索",
           "上海的地铁四通八达", "学生们在大学里学习计算机科学", "春天来了公园里的花都开了",
           "这家饭店的菜又便宜又好吃", "他每天早上六点起床跑步", "人工智能改变了我们的生活"]
QUERY = "北京的天气"


@pytest.fixture(scope="module")
def words_dir(small_data_paths):
    """Data files cut down to the words of the corpus and the query, which every process of an
    example loads in milliseconds."""
    return Path(small_data_paths(CLAUSES + [QUERY])["dict_path"]).parent


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Sixty lines of two clauses each, with a blank line among them."""
    lines = [f"{CLAUSES[i % 10]}，{CLAUSES[(3 * i + 1) % 10]}。" for i in range(60)]
    path = tmp_path_factory.mktemp("corpus") / "corpus.txt"
    path.write_text("\n".join(lines[:30] + [""] + lines[30:]) + "\n", encoding="utf-8")
    return path


def run_example(name, module_env, words_dir, corpus, *args):
    run = subprocess.run([sys.executable, str(EXAMPLES / name), "--dict-dir", str(words_dir),
                          "--corpus", str(corpus), *args],
                         capture_output=True, text=True, env=module_env, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_search_demo_ranks_the_lines_that_hold_the_query(module_env, words_dir, corpus):
    out = run_example("search_demo.py", module_env, words_dir, corpus,
                      "--query", QUERY, "--top", "2")
    assert out.startswith("60 documents, ")
    ranked = [line for line in out.splitlines() if line.startswith("  ")]
    assert len(ranked) == 2 and all(QUERY in line for line in ranked)


def test_parallel_segmentation_finds_the_words_of_one_thread(module_env, words_dir, corpus):
    out = run_example("parallel_segmentation.py", module_env, words_dir, corpus,
                      "--threads", "3", "--passes", "4")
    assert out.startswith("240 lines, ")
    assert out.endswith("same words with one thread and with the pool\n")


def test_sharded_training_matches_training_in_one_process(module_env, words_dir, corpus, tmp_path):
    model = tmp_path / "merged.json"
    out = run_example("sharded_training.py", module_env, words_dir, corpus,
                      "--shards", "2", "--model", str(model))
    assert out == ("60 documents trained in 2 processes and merged: query weights equal those of "
                   "one model, document weights within 1e-6 of them\n")
    assert json.loads(model.read_text(encoding="utf-8"))["_doc_count"] == 60


def _run(command, module_env):
    run = subprocess.run(command, capture_output=True, text=True, env=module_env, timeout=300)
    assert run.returncode == 0, run.stderr
    return run


def test_sqlite_search_script_answers_as_the_command(module_env, words_dir, corpus, tmp_path):
    answers = []
    for name, command in [("script", [sys.executable, str(EXAMPLES / "sqlite_search.py")]),
                          ("command", [sys.executable, "-m", "pyvexle_jobs.search"])]:
        db = str(tmp_path / f"{name}.db")
        _run([*command, "index", "--db", db, "--corpus", str(corpus), "--dict-dir",
              str(words_dir), "--workers", "1"], module_env)
        answers.append(_run([*command, "query", "--db", db, QUERY], module_env).stdout)
    assert answers[0] == answers[1]
    assert answers[0].startswith(f"# {QUERY}\n") and answers[0].count(QUERY) > 2


def test_dask_pipeline_script_writes_what_the_command_writes(module_env, words_dir, corpus,
                                                              tmp_path):
    pytest.importorskip("dask")
    written = []
    for name, command in [("script", [sys.executable, str(EXAMPLES / "dask_pipeline.py")]),
                          ("command", [sys.executable, "-m", "pyvexle_jobs.pipeline"])]:
        output = tmp_path / name
        _run([*command, "--dict-dir", str(words_dir), "--corpus", str(corpus), "--output",
              str(output), "--scheduler", "synchronous"], module_env)
        written.append([(path.relative_to(output), path.read_bytes())
                        for path in sorted(output.rglob("*")) if path.is_file()])
    assert written[0] == written[1]
    assert len(written[0]) == 3  # the model and one part for each of the two partitions


@pytest.mark.parametrize("command, extra, missing", [
    ("pyvexle_jobs.search", "search", "numpy"),
    ("pyvexle_jobs.pipeline", "dask", "dask"),
], ids=["search", "dask"])
def test_a_command_without_its_extra_names_it_in_one_line(module_env, command, extra, missing):
    # None in sys.modules makes the import fail as it fails where the package is not installed.
    hide = (f"import runpy, sys; sys.modules[{missing!r}] = None; "
            f"runpy.run_module({command!r}, run_name='__main__')")
    run = subprocess.run([sys.executable, "-c", hide, "--help"], capture_output=True, text=True,
                         env=module_env, timeout=300)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == (f"error: pyvexle-{'search' if extra == 'search' else 'dask'} needs "
                          f'{missing}, which is not installed: pip install "pyvexle[{extra}]"\n')
