"""pyvexle_jobs.model_file: the statistics of saved models and their exact merge, which the sharded
example and the Dask pipeline share."""
import pytest

import pyvexle
from pyvexle_jobs.model_file import Statistics, merge, merge_models


def _saved(tmp_path, name, documents, b=0.75, k1=1.2):
    bm25 = pyvexle.BM25(b, k1)
    for document in documents:
        bm25.train(document)
    path = tmp_path / name
    bm25.dump(str(path))
    return path


def _decodable(document):
    try:
        [t.decode("utf-8") for t in document if isinstance(t, bytes)]
    except UnicodeDecodeError:
        return False
    return True


MERGES = [
    ("str and int tokens, and a model never trained",
     [[["甲", "乙", "甲"], ["乙", "丙"]], [[7, 8], [7, 7, 7, 9]], []]),
    ("tokens with quotes, backslashes, control bytes and bytes that are not UTF-8",
     [[[b'say "hi"', b"C:\\temp", b"\\u0041"], [b"\x01\x1f\x7f", b"\x00"]],
      [[b"\n\t\r\b\f", b'\\"', b'say "hi"'], [b"\xff\xfe", "引号\"".encode(), b"/"]]]),
    ("averages that six decimals round",
     [[["a"], ["a", "b"], ["c"] * 4], [["b"], ["a"], ["d", "d"]]]),
]


@pytest.mark.parametrize("shards", [shards for _, shards in MERGES],
                         ids=[name for name, _ in MERGES])
def test_merged_model_is_the_model_of_all_documents(tmp_path, shards):
    paths = [_saved(tmp_path, f"shard-{i}.json", shard) for i, shard in enumerate(shards)]
    merged = merge_models(paths, tmp_path / "merged.json")
    documents = [document for shard in shards for document in shard]
    written = (tmp_path / "merged.json").read_bytes()
    assert written == _saved(tmp_path, "whole.json", documents).read_bytes()

    reloaded = pyvexle.BM25()
    reloaded.load(written)
    reloaded.dump(str(tmp_path / "reloaded.json"))
    assert (tmp_path / "reloaded.json").read_bytes() == written
    # The merged model holds the exact average length, which the file rounds.
    whole = pyvexle.BM25()
    for document in documents:
        whole.train(document)
    # A dict cannot hold a key of bytes that are not UTF-8: the file's bytes above cover those.
    for document in filter(_decodable, documents):
        assert merged.encode_query(document) == whole.encode_query(document)
        assert merged.encode_document(document) == whole.encode_document(document)


@pytest.mark.parametrize("b, k1", [(0.5, 1.2), (0.75, 2.0)], ids=["b", "k1"])
def test_models_with_other_parameters_do_not_merge(tmp_path, b, k1):
    paths = [_saved(tmp_path, "default.json", [["a"]]),
             _saved(tmp_path, "other.json", [["a"]], b, k1)]
    with pytest.raises(ValueError, match="different b or k1"):
        merge_models(paths, tmp_path / "merged.json")


def test_models_never_trained_are_skipped_whatever_their_parameters(tmp_path):
    paths = [_saved(tmp_path, "empty.json", [], b=0.3),
             _saved(tmp_path, "model.json", [["a", "b"]]),
             _saved(tmp_path, "empty-too.json", [], k1=2.0)]
    merge_models(paths, tmp_path / "merged.json")
    assert (tmp_path / "merged.json").read_bytes() == paths[1].read_bytes()


@pytest.mark.parametrize("documents, counts", [
    ([2**31 - 1, 1], [{}, {}]),
    ([1, 1], [{"a": 2**31 - 2}, {"a": 2}]),
], ids=["documents", "token"])
def test_counts_past_32_bits_do_not_merge(documents, counts):
    parts = [Statistics(0.75, 1.2, n, n, c) for n, c in zip(documents, counts)]
    with pytest.raises(ValueError, match="exceed what a model holds"):
        merge(parts)
