"""BM25.dump and BM25.load from Python: arguments, errors, and a model moved between processes."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import pyvexle


@pytest.fixture
def model():
    m = pyvexle.BM25(0.5, 1.5)
    m.train(["北京", "大学", "北京", "a\"b"])
    m.train([42, -7, 42])
    m.train(["x", "y", "z"])
    return m


def _pairs(weights):
    return [[key, weight] for key, weight in weights.items()]


def test_a_model_moves_to_another_process(model, tmp_path):
    path = tmp_path / "model.json"
    model.dump(str(path))
    script = f"""
import json, sys
sys.path.insert(0, {os.path.dirname(pyvexle.__file__)!r})
import pyvexle
m = pyvexle.BM25()
with open({str(path)!r}, encoding="utf-8") as f:
    m.load(f.read())
results = [m.encode_query(["北京", 'a"b', "zz"]), m.encode_query([42, -7, 3]),
           m.encode_document(["北京", "x", "x"])]
print(json.dumps([[[k, w] for k, w in r.items()] for r in results]))
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    query_text, query_ints, document = json.loads(run.stdout)
    assert query_text == _pairs(model.encode_query(["北京", 'a"b', "zz"]))
    assert query_ints == _pairs(model.encode_query([42, -7, 3]))
    # The average document length comes back to six decimals, and the document weights with it.
    expected = model.encode_document(["北京", "x", "x"])
    assert [k for k, _ in document] == list(expected)
    assert [w for _, w in document] == pytest.approx(list(expected.values()), rel=1e-6)


@pytest.mark.parametrize("read", [pathlib.Path.read_text, pathlib.Path.read_bytes],
                         ids=["str", "bytes"])
def test_load_takes_the_content_as_str_or_bytes(model, tmp_path, read):
    path = tmp_path / "model.json"
    model.dump(os.fsencode(path))
    restored = pyvexle.BM25()
    restored.load(read(path))
    restored.dump(str(tmp_path / "again.json"))
    assert (tmp_path / "again.json").read_bytes() == path.read_bytes()


def test_path_objects_and_keywords_are_refused(model, tmp_path):
    with pytest.raises(TypeError):
        model.dump(tmp_path / "model.json")
    with pytest.raises(TypeError):
        model.dump(path=str(tmp_path / "model.json"))
    with pytest.raises(TypeError):
        model.load(text="{}")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "text, error, message",
    [("", RuntimeError, "json data should not be empty"),
     ("/home/user/model.json", RuntimeError, "load doc_count failed"),
     ('{"_doc_count": 1}', RuntimeError, "load doc_length_average failed"),
     ('{"_doc_count": -}', ValueError, "stol"),
     ('{"_b": -.}', ValueError, "stod"),
     ('{"_doc_count": 99999999999999999999}', IndexError, "stol"),
     ('{"_b": 1' + "0" * 400 + '.0}', IndexError, "stod")],
    ids=["empty", "a path", "count only", "stol invalid", "stod invalid", "stol range",
         "stod range"])
def test_load_errors(text, error, message):
    with pytest.raises(error) as raised:
        pyvexle.BM25().load(text)
    assert str(raised.value) == message


def test_dump_errors(model, tmp_path):
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
        model.dump(str(tmp_path / "missing" / "model.json"))
    if os.path.exists("/dev/full"):
        with pytest.raises(RuntimeError, match=r"^Failed to dump: Unable to write file \(No space"):
            model.dump("/dev/full")


def test_dump_of_a_fresh_model(tmp_path):
    path = tmp_path / "model.json"
    pyvexle.BM25().dump(str(path))
    assert path.read_text().splitlines() == [
        "{", '  "_b" : 0.750000,', '  "_doc_count" : 0,', '  "_doc_length_average" : 0.000000,',
        '  "_doc_token_frequency" : {', "", "  },", '  "_k1" : 1.200000', "}"]
