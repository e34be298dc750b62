"""Hostile input through the Python surface: every case ends with a clear outcome, and the process
lives on. The largest inputs shrink under the sanitizer build, which runs many times slower."""
import math
import os

import pytest

import pyvexle

SCALE = 10 if os.environ.get("LD_PRELOAD") else 1  # the sanitizer runtime is preloaded


# Segmentation

@pytest.mark.parametrize(
    "unit, size",
    [("我来到北京清华大学，", 50_000_000 // SCALE), ("北", 50_000_000 // SCALE),
     ("a", 3_000_000 // SCALE), ("a\x00b\x00\x00北京\x00", 0), ("𠀀𠀁𝄞😀", 16_000)],
    ids=["50 MB of text", "50 MB without a separator", "3 MB of one letter", "NUL bytes",
         "4-byte characters"])
def test_segmentation_keeps_every_character(jieba, unit, size):
    """unit repeated to about size bytes of UTF-8 (just once for size 0)."""
    sentence = unit * max(1, size // len(unit.encode()))
    for method in (jieba.cut, jieba.cut_for_search):
        words = method(sentence)
        assert words and all(words)
        if method is jieba.cut:
            assert "".join(words) == sentence


def test_segmentation_refuses_lone_surrogates(jieba):
    for method in (jieba.cut, jieba.cut_for_search):
        with pytest.raises(TypeError):
            method("北京\udc80")


# Training

def test_training_on_huge_and_extreme_documents():
    model = pyvexle.BM25()
    model.train(["t"] * (10_000_000 // SCALE))
    big = "x" * 1_000_000
    model.train([big, "t"])
    model.train([2**63 - 1, -2**63, 0, -1])
    assert set(model.encode_query([big, "t"])) == {big, "t"}
    assert math.isclose(sum(model.encode_query([-2**63, 2**63 - 1, -1]).values()), 1.0)


@pytest.mark.parametrize("b, k1", [(math.nan, 1.2), (0.75, math.inf), (-1.0, -2.0), (math.inf, 0.0)],
                         ids=["nan b", "inf k1", "negative", "inf b"])
def test_parameters_are_not_validated(b, k1):
    model = pyvexle.BM25(b, k1)
    model.train(["a", "b", "a"])
    weights = model.encode_document(["a", "c"])
    assert list(weights) == ["a", "c"]  # values may be NaN or infinite, as the formula gives


# Loading

def _dumped(model, path):
    model.dump(str(path))
    return path.read_text(encoding="utf-8")


def test_every_truncation_of_a_model_file_fails_or_loads_it_whole(tmp_path):
    """A cut that leaves every member readable (only closing braces are missing) loads the whole
    model; any other cut raises one of the documented errors."""
    model = pyvexle.BM25()
    model.train(["北京", "大学", "a\"b"])
    model.train([7, -7])
    text = _dumped(model, tmp_path / "model.json")
    for end in range(len(text.encode())):
        restored = pyvexle.BM25()
        try:
            restored.load(text.encode()[:end])
        except (RuntimeError, ValueError, IndexError):
            continue
        assert _dumped(restored, tmp_path / "restored.json") == text, end


@pytest.mark.parametrize(
    "text, error",
    [("[" * 1_000_000, RuntimeError),
     ("{" * 1_000_000, RuntimeError),
     ('{"_doc_count": 1, "_doc_length_average": 2.0, "_b": 0.5, "_k1": 1.0, "_doc_token_frequency": '
      + "{" + ", ".join(f'"t{i}": {i}' for i in range(3_000_000 // SCALE)) + "}}" + " " * (
          60_000_000 // SCALE), None),
     ('{"_doc_count": ' + "9" * 1000 + "}", IndexError),
     ('{"_doc_count": 1, "_doc_length_average": 1.' + "5" * 1000 + ', "_b": 0.1, "_k1": 0.2}', None),
     ('{"_doc_count": 1, "_doc_length_average": ' + "9" * 1000 + ".0}", IndexError),
     ('{"_doc_count": 1, "_doc_length_average": NaN}', RuntimeError),
     ('{"_doc_count": 1, "_doc_length_average": 1.0, "_b": -inf}', RuntimeError),
     ("\x00\xff\ufffd" * 1000, RuntimeError)],
    ids=["a million [", "a million {", "100 MB model", "a thousand-digit integer",
         "a thousand decimals", "a thousand-digit float", "NaN", "-inf", "binary noise"])
def test_hostile_model_texts(text, error):
    model = pyvexle.BM25()
    if error is None:
        model.load(text)
    else:
        with pytest.raises(error):
            model.load(text)


# Segmenter construction

@pytest.fixture
def data_files(dict_dir, tmp_path):
    """The five standard paths, and a scratch directory for bad ones."""
    return {"dict_path": str(dict_dir / "jieba.dict.utf8"),
            "hmm_path": str(dict_dir / "hmm_model.utf8"), "user_dict_path": "",
            "idf_path": str(dict_dir / "idf.utf8"),
            "stop_word_path": str(dict_dir / "stop_words.utf8")}


@pytest.mark.parametrize(
    "parameter, content, message",
    [("dict_path", "<dir>", "not a regular file"),
     ("hmm_path", "<dir>", "not a regular file"),
     ("user_dict_path", "<dir>", "not a regular file"),
     ("idf_path", "<dir>", "not a regular file"),
     ("stop_word_path", "<dir>", "not a regular file"),
     ("dict_path", "", "holds no words"),
     ("hmm_path", "", "ends before its 5 probability rows and 4 emission rows"),
     ("dict_path", "北京 3 n\n \n", 'line 2: expected 3 fields "word frequency tag", found 1'),
     ("dict_path", "北" * 600 + " 3 n\n", "line 1: word longer than 512 characters"),
     ("user_dict_path", "北" * 600 + "\n", "line 1: word longer than 512 characters"),
     ("user_dict_path", "<a||b>", "empty file name in the list")],
    ids=["dict dir", "hmm dir", "user dict dir", "idf dir", "stop words dir", "empty dict",
         "empty hmm", "blank dict line", "over-long dict word", "over-long user word",
         "empty user dict item"])
def test_unusable_data_files_raise(data_files, tmp_path, parameter, content, message):
    if content == "<dir>":
        value = str(tmp_path)
    elif content == "<a||b>":
        value = data_files["dict_path"] + "||" + data_files["dict_path"]
    else:
        path = tmp_path / "data"
        path.write_text(content, encoding="utf-8")
        value = str(path)
    with pytest.raises(RuntimeError) as error:
        pyvexle.Jieba(**dict(data_files, **{parameter: value}))
    assert str(error.value).startswith(f"Jieba {parameter} ")
    assert str(error.value).endswith(message)


@pytest.mark.parametrize("parameter", ["user_dict_path", "idf_path", "stop_word_path"])
def test_empty_optional_data_files_are_accepted(data_files, tmp_path, parameter):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    jieba = pyvexle.Jieba(**dict(data_files, **{parameter: str(empty)}))
    assert jieba.cut("北京大学") == ["北京大学"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their permissions")
def test_unreadable_files_raise(data_files, tmp_path):
    locked = tmp_path / "locked"
    locked.write_text("北京 3 n\n", encoding="utf-8")
    locked.chmod(0)
    with pytest.raises(RuntimeError, match="cannot open: Permission denied"):
        pyvexle.Jieba(**dict(data_files, dict_path=str(locked)))


def test_token_conversion_that_changes_the_list_reads_the_list_as_it_was():
    class Clearing:
        """An integer whose conversion empties the list that holds it."""

        def __init__(self, tokens):
            self.tokens = tokens

        def __index__(self):
            self.tokens.clear()
            self.tokens.extend(["x"] * 1000)
            return 5

    tokens = [0]
    tokens.append(Clearing(tokens))
    tokens.extend(range(10**6, 10**6 + 50))
    model = pyvexle.BM25()
    model.train(tokens)
    assert list(model.encode_document([0, 5, 10**6 + 49, 7])) == [0, 5, 7, 10**6 + 49]
    # One document of the 52 tokens that the list held when train was called.
    assert model.encode_document([5]) == {5: 1 / (1 + ((1 / 52) * 0.75 + 0.25) * 1.2)}
