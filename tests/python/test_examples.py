"""The examples, run as a user runs them on a small corpus, and the sharded example's merge of
saved models."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

import pyvexle

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
from sharded_training import merge_models  # noqa: E402  (the examples directory is not a package)

CLAUSES = ["今天北京的天气很好", "我们在图书馆里读书", "搜索引擎需要中文分词", "稀疏向量可以用于混合检索",
           "上海的地铁四通八达", "学生们在大学里学习计算机科学", "春天来了公园里的花都开了",
           "这家饭店的菜又便宜又好吃", "他每天早上六点起床跑步", "人工智能改变了我们的生活"]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Sixty lines of two clauses each, with a blank line among them."""
    lines = [f"{CLAUSES[i % 10]}，{CLAUSES[(3 * i + 1) % 10]}。" for i in range(60)]
    path = tmp_path_factory.mktemp("corpus") / "corpus.txt"
    path.write_text("\n".join(lines[:30] + [""] + lines[30:]) + "\n", encoding="utf-8")
    return path


def run_example(name, module_env, dict_dir, corpus, *args):
    run = subprocess.run([sys.executable, str(EXAMPLES / name), "--dict-dir", str(dict_dir),
                          "--corpus", str(corpus), *args],
                         capture_output=True, text=True, env=module_env, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_search_demo_ranks_the_lines_that_hold_the_query(module_env, dict_dir, corpus):
    out = run_example("search_demo.py", module_env, dict_dir, corpus,
                      "--query", "北京的天气", "--top", "2")
    assert out.startswith("60 documents, ")
    ranked = [line for line in out.splitlines() if line.startswith("  ")]
    assert len(ranked) == 2 and all("北京的天气" in line for line in ranked)


def test_parallel_segmentation_finds_the_words_of_one_thread(module_env, dict_dir, corpus):
    out = run_example("parallel_segmentation.py", module_env, dict_dir, corpus,
                      "--threads", "3", "--passes", "4")
    assert out.startswith("240 lines, ")
    assert out.endswith("same words with one thread and with the pool\n")


def test_sharded_training_matches_training_in_one_process(module_env, dict_dir, corpus, tmp_path):
    model = tmp_path / "merged.json"
    out = run_example("sharded_training.py", module_env, dict_dir, corpus,
                      "--shards", "2", "--model", str(model))
    assert out == ("60 documents trained in 2 processes and merged: query weights equal those of "
                   "one model, document weights within 1e-6 of them\n")
    assert json.loads(model.read_text(encoding="utf-8"))["_doc_count"] == 60


def _saved(tmp_path, name, documents, b=0.75, k1=1.2):
    bm25 = pyvexle.BM25(b, k1)
    for document in documents:
        bm25.train(document)
    path = tmp_path / name
    bm25.dump(str(path))
    return path


def test_merged_model_is_the_model_of_all_documents(tmp_path):
    shards = [[["甲", "乙", "甲"], ["乙", "丙"]], [[7, 8], [7, 7, 7, 9]], []]
    paths = [_saved(tmp_path, f"shard-{i}.json", shard) for i, shard in enumerate(shards)]
    merge_models(paths, tmp_path / "merged.json")
    merged = json.loads((tmp_path / "merged.json").read_text(encoding="utf-8"))
    assert merged == {"_b": 0.75, "_k1": 1.2, "_doc_count": 4, "_doc_length_average": 11 / 4,
                      "_doc_token_frequency": {"甲": 2, "乙": 2, "丙": 1, "7": 4, "8": 1, "9": 1}}

    loaded = pyvexle.BM25()
    loaded.load((tmp_path / "merged.json").read_text(encoding="utf-8"))
    whole = pyvexle.BM25()
    for document in shards[0] + shards[1]:
        whole.train(document)
    for query in (["甲", "丙", "丁"], [7, 9, -1]):
        assert loaded.encode_query(query) == whole.encode_query(query)


@pytest.mark.parametrize("b, k1", [(0.5, 1.2), (0.75, 2.0)], ids=["b", "k1"])
def test_models_with_other_parameters_do_not_merge(tmp_path, b, k1):
    paths = [_saved(tmp_path, "default.json", [["a"]]), _saved(tmp_path, "other.json", [["a"]], b, k1)]
    with pytest.raises(ValueError, match="different b or k1"):
        merge_models(paths, tmp_path / "merged.json")
