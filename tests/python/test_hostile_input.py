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


# Token lists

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
