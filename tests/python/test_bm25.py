"""The Python class BM25: dispatch, conversions, messages, key order, and the formulas."""
import ctypes
import json
import math
import random
from collections import Counter

import pytest

import pyvexle
from pure_bm25 import PureBM25

EMPTY = "trainning tokens_vec should not be empty"
UNINITIALIZED = "BM25 has not been initialized"


@pytest.fixture
def model():
    """N = 2, A = 2.5, counts a 2, b 2, c 1."""
    m = pyvexle.BM25()
    m.train(["a", "b", "a"])
    m.train(["b", "c"])
    return m


@pytest.mark.parametrize(
    "args, kwargs, b, k1",
    [((), {}, 0.75, 1.2), ((0.5,), {}, 0.5, 1.2), ((), {"k1": 2.0}, 0.75, 2.0),
     ((1, 2), {}, 1.0, 2.0), ((), {"b": 0.0, "k1": 0.0}, 0.0, 0.0)],
    ids=["defaults", "b positional", "k1 keyword", "ints", "zeros"])
def test_constructor_parameters_reach_the_formula(args, kwargs, b, k1):
    m = pyvexle.BM25(*args, **kwargs)
    m.train(["x", "y"])
    reference = PureBM25(b, k1)
    reference.train(["x", "y"])
    assert m.encode_document(["x", "x", "z"]) == reference.encode_document(["x", "x", "z"])


@pytest.mark.parametrize("args", [("0.5",), (0.5, "1.2"), (None,)], ids=["str b", "str k1", "None"])
def test_constructor_rejects_non_numbers(args):
    with pytest.raises(TypeError, match=r"incompatible constructor arguments"):
        pyvexle.BM25(*args)


# What each argument of train reaches: the str overload, the int overload, or a TypeError.
class Number:
    """Implements the number protocol without __index__: converts only in the second pass."""

    def __int__(self):
        return 5

    def __float__(self):
        return 5.0


@pytest.mark.filterwarnings("ignore:an integer is required:DeprecationWarning")
@pytest.mark.parametrize(
    "tokens, trained",
    [(["b", "a"], ["a", "b"]), (("a",), ["a"]), ([b"a", bytearray(b"b")], ["a", "b"]),
     ((1, 2), ["1", "2"]), ([True, 2], ["1", "2"]), ([-7], ["-7"]), ([Number()], ["5"]),
     ([2**63 - 1, -2**63], ["-9223372036854775808", "9223372036854775807"])],
    ids=["str", "tuple", "bytes and bytearray", "int tuple", "bool", "negative", "__int__",
         "int64 extremes"])
def test_train_accepts(tokens, trained):
    m = pyvexle.BM25()
    m.train(tokens)
    # Every trained token has count 1 in a one-document model: its query weight is the same.
    weights = m.encode_query(trained)
    assert list(weights) == sorted(trained, key=str.encode)
    assert all(math.isclose(w, 1 / len(trained)) for w in weights.values())


@pytest.mark.parametrize(
    "tokens",
    [["a", 1], "abc", b"abc", bytearray(b"ab"), [1.0], [None], [2**63], [-2**63 - 1],
     [[1, 2], [3]], {"a"}, {"a": 1}, (t for t in ["a"]), ["\ud800"]],
    ids=["mixed", "str", "bytes", "bytearray", "float", "None", "2**63", "-2**63-1",
         "nested", "set", "dict", "generator", "lone surrogate"])
def test_train_rejects_without_training(model, tokens):
    before = model.encode_query(["a", "b", "c", "1", "abc"])
    with pytest.raises(TypeError, match=r"train\(\): incompatible function arguments"):
        model.train(tokens)
    assert model.encode_query(["a", "b", "c", "1", "abc"]) == before


def test_argument_error_lists_the_overloads_in_order():
    with pytest.raises(TypeError) as error:
        pyvexle.BM25().encode_query([1.5])
    message = str(error.value)
    assert "1. (self: pyvexle.BM25, arg0: List[str]) -> Dict[str, float]" in message
    assert "2. (self: pyvexle.BM25, arg0: List[int]) -> Dict[int, float]" in message


@pytest.mark.parametrize("method", ["train", "encode_document", "encode_query"])
def test_token_list_cannot_be_passed_by_keyword(model, method):
    for name in ("tokens", "arg0"):
        with pytest.raises(TypeError):
            getattr(model, method)(**{name: ["a"]})


@pytest.mark.parametrize("empty", [[], ()], ids=["list", "tuple"])
def test_empty_input(empty):
    m = pyvexle.BM25()
    with pytest.raises(RuntimeError) as error:
        m.train(empty)
    assert str(error.value) == EMPTY
    assert m.encode_document(empty) == {}
    assert m.encode_query(empty) == {}


@pytest.mark.parametrize("method", ["encode_document", "encode_query"])
@pytest.mark.parametrize("tokens", [["a"], [1]], ids=["str", "int"])
def test_untrained_model_refuses_tokens(method, tokens):
    with pytest.raises(RuntimeError) as error:
        getattr(pyvexle.BM25(), method)(tokens)
    assert str(error.value) == UNINITIALIZED


def test_worked_examples(model):
    document = model.encode_document(["a", "a", "d"])
    assert list(document) == ["a", "d"]
    assert document["a"] == pytest.approx(0.592, abs=1e-3)
    assert document["d"] == pytest.approx(0.420, abs=1e-3)
    query = model.encode_query(["a", "c", "a", "z"])
    assert list(query) == ["a", "c", "z"]
    assert [round(w, 3) for w in query.values()] == [0.116, 0.442, 0.442]

    integers = pyvexle.BM25()
    integers.train([1, 2, 2])
    integers.train([3])
    assert list(integers.encode_query([2, -7, 2])) == [-7, 2]
    assert integers.encode_query([2, -7, 2])[-7] == pytest.approx(math.log(2) / math.log(2.4))
    assert integers.encode_document([5, -1, 5]) == pytest.approx({-1: 1 / 2.65, 5: 2 / 3.65})


def test_keys_iterate_in_ascending_order(model):
    assert list(model.encode_document(["b", "a"])) == ["a", "b"]
    assert list(model.encode_document([10, -3])) == [-3, 10]
    assert list(model.encode_query(["é", "z", "ab", "a", "Z"])) == ["Z", "a", "ab", "z", "é"]


class Text(str):
    pass


class Count(int):
    pass


@pytest.mark.parametrize(
    "tokens, keys",
    [([Text("b"), "a"], ["a", "b"]), ([b"b", bytearray(b"a")], ["a", "b"]),
     ([True, Count(10**12), 10**12 + 1], [1, 10**12, 10**12 + 1]), ([Number()], [5])],
    ids=["str subclass", "bytes and bytearray", "bool and int subclass", "__int__"])
@pytest.mark.filterwarnings("ignore:an integer is required:DeprecationWarning")
@pytest.mark.parametrize("method", ["encode_document", "encode_query"])
def test_keys_are_plain_str_and_int(model, method, tokens, keys):
    weights = getattr(model, method)(tokens)
    assert list(weights) == keys
    assert all(type(key) is type(keys[0]) for key in weights)


def test_results_are_fresh_dicts(model):
    first = model.encode_query(["a", "c"])
    second = model.encode_query(["a", "c"])
    assert first is not second
    first["a"] = 99.0
    assert second["a"] != 99.0
    assert model.encode_query(["a", "c"]) == second


def test_str_and_int_tokens_share_statistics():
    m = pyvexle.BM25()
    m.train(["42", "42", "x"])
    m.train([42, 7])
    assert m.encode_query([42, 8])[42] == m.encode_query(["42", "8"])["42"]


def test_bytes_tokens_that_are_not_utf8_fail_to_decode_without_changing_the_model(model):
    with pytest.raises(UnicodeDecodeError):
        model.encode_document([b"\xff", b"a"])
    assert model.encode_document(["a"]) == pytest.approx({"a": 1 / (1 + ((1 / 2.5) * 0.75 + 0.25) * 1.2)})


def test_instances_take_no_new_attributes(model):
    with pytest.raises(AttributeError):
        model.anything = 1


def test_calling_init_again_keeps_the_native_object(model):
    before = model.encode_document(["a", "a", "d"])
    assert model.__init__(0.1, 0.1) is None
    assert model.encode_document(["a", "a", "d"]) == before


def test_subclasses_inherit_the_methods():
    class Mine(pyvexle.BM25):
        pass

    m = Mine(k1=2.0)
    m.train(["a"])
    assert m.encode_query(["a"]) == {"a": 1.0}


def same_bits(got, expected):
    """The same keys in the same order and the same weights to the last bit, NaN included."""
    return list(got) == list(expected) and all(g == e or (math.isnan(g) and math.isnan(e))
                                               for g, e in zip(got.values(), expected.values()))


def test_matches_the_reference_formulas_on_random_corpora():
    rng = random.Random(20261215)
    words = ["a", "b", "ab", "Z", "é", "北京", "大学", "😀", "42", "-7", "0"]
    numbers = [0, 42, -7, 2**63 - 1, -2**63, 12345678901]
    for _ in range(20):
        b, k1 = rng.choice([0.75, 0.0, 1.0, 0.3]), rng.choice([1.2, 0.0, 2.5])
        native, reference = pyvexle.BM25(b, k1), PureBM25(b, k1)
        for _ in range(rng.randint(1, 30)):
            pool = words if rng.random() < 0.6 else numbers
            document = [rng.choice(pool) for _ in range(rng.randint(1, 12))]
            native.train(document)
            reference.train(document)
        for _ in range(10):
            pool = words if rng.random() < 0.5 else numbers
            tokens = [rng.choice(pool) for _ in range(rng.randint(1, 10))]
            expected = reference.encode_document(tokens)
            got = native.encode_document(tokens)
            assert list(got) == list(expected) and got == expected
            # The same operations in the same order: equal to the last bit.
            assert same_bits(native.encode_query(tokens), reference.encode_query(tokens))


@pytest.mark.parametrize("kind", [str, int])
def test_many_distinct_weights_match_the_reference(kind):
    # Token i occurs i times in the document and in i training documents: hundreds of distinct
    # weights in each result, interleaved in key order, with equal weights spread among them.
    rng = random.Random(7)
    counts = {kind(i * 7919 % 1000): 1 + i % 300 for i in range(600)}
    native, reference = pyvexle.BM25(), PureBM25()
    for rank in range(300):
        document = [token for token, count in counts.items() if count > rank]
        native.train(document)
        reference.train(document)
    tokens = [token for token, count in counts.items() for _ in range(count)]
    rng.shuffle(tokens)
    for method in ("encode_document", "encode_query"):
        expected = getattr(reference, method)(tokens)
        assert len(set(expected.values())) >= 300
        assert same_bits(getattr(native, method)(tokens), expected)


def test_repeated_str_objects_count_as_their_text():
    # Lists as a segmenter returns them: each word one str object, repeated for its occurrences,
    # beside equal words of their own objects and objects that the list holds once; more words
    # than the converter remembers, and new objects in each round, which may reuse the addresses
    # of the last.
    rng = random.Random(3)
    native, reference = pyvexle.BM25(), PureBM25()
    for round_number in range(4):
        words = [f"词{round_number * 7 + i}é" for i in range(3000)]
        tokens = [rng.choice(words) for _ in range(6000)]
        tokens += [word.encode().decode() for word in tokens[:100]]
        tokens += [f"{i}é" for i in range(round_number * 50)]
        native.train(tokens)
        reference.train(tokens)
        for method in ("encode_document", "encode_query"):
            assert same_bits(getattr(native, method)(tokens), getattr(reference, method)(tokens))
        del words, tokens
    assert native.encode_query(["词3é", "词30é"]) == reference.encode_query(["词3é", "词30é"])
    # Objects that a vocabulary holds too, repeated only after many others: the converter has
    # stopped looking for repeats by then.
    vocabulary = [f"v{i}é" for i in range(500)]
    tokens = vocabulary + vocabulary[:50]
    native.train(tokens)
    reference.train(tokens)
    assert same_bits(native.encode_query(tokens), reference.encode_query(tokens))


def utf8_cached(text):
    """A new str equal to text (of two characters or more: CPython shares single ones) that holds its
    UTF-8, as a str does once CPython was asked for it."""
    copy = text.encode().decode()
    assert copy is not text
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8
    as_utf8.argtypes, as_utf8.restype = [ctypes.py_object], ctypes.c_char_p
    assert as_utf8(copy) == text.encode()
    return copy


# Lists whose token objects repeat, beside equal tokens of other objects and types: the weights are
# those of their text, each key a plain str. PureBM25 decodes bytes itself and keys a str subclass
# as it is, so its results are checked against a list of plain strs.
REPEATED_OBJECTS = {
    "bytes, bytearray and str subclass objects": lambda: (
        lambda b, ba, t: ["x", "x", b, ba, t, b, "北京", t, b"x", b, ba, "y", t, "北京", b, "x", t])(
            "北京".encode(), bytearray(b"y"), Text("z")),
    "shorter than a chunk of lookups": lambda: (lambda w: [w, "b", w, w])("北京é"),
    "one object throughout": lambda: ["词"] * 200,
    "str objects that hold their UTF-8": lambda: (lambda w, e: [w, "北京", e, w, "éa", e] * 4)(
        utf8_cached("北京"), utf8_cached("éa")),
}


@pytest.mark.parametrize("make", REPEATED_OBJECTS.values(), ids=REPEATED_OBJECTS.keys())
def test_repeated_objects_of_any_type_encode_as_their_text(make):
    tokens = make()
    text = [t.decode() if isinstance(t, (bytes, bytearray)) else str(t) for t in tokens]
    native, reference = pyvexle.BM25(), PureBM25()
    native.train(tokens)
    reference.train(text)
    native.train(["pad", "北京"])
    reference.train(["pad", "北京"])
    for method in ("encode_document", "encode_query"):
        weights = getattr(native, method)(tokens)
        assert same_bits(weights, getattr(reference, method)(text))
        assert all(type(key) is str for key in weights)


# Statistics that make a divisor zero or a logarithm's argument not positive: the weights are the
# infinities and NaNs of IEEE arithmetic, in the module and in the model alike.
LOADED = {"_b": 0.75, "_k1": 1.2, "_doc_count": 2, "_doc_length_average": 2.5,
          "_doc_token_frequency": {"a": 2}}


@pytest.mark.parametrize("b, k1, statistics, method, tokens", [
    (0.0, -1.0, None, "encode_document", ["a", "a", "b"]),
    (0.75, 1.2, dict(LOADED, _doc_count=-1), "encode_query", ["a", "b"]),
    (0.75, 1.2, dict(LOADED, _doc_token_frequency={"a": -3}), "encode_query", ["b", "a"]),
    (0.75, 1.2, dict(LOADED, _doc_token_frequency={"7": -1}), "encode_query", [7]),
], ids=["K = -1", "N + 1 = 0", "negative count", "negative count, int"])
def test_non_finite_weights_match_the_model(b, k1, statistics, method, tokens):
    native, model = pyvexle.BM25(b, k1), PureBM25(b, k1)
    if statistics is None:
        native.train(["x"])
        model.train(["x"])
    else:
        native.load(json.dumps(statistics))
        model._doc_count = statistics["_doc_count"]
        model._doc_length_average = statistics["_doc_length_average"]
        model._doc_token_frequency = Counter(statistics["_doc_token_frequency"])
    expected = getattr(model, method)(tokens)
    assert not all(map(math.isfinite, expected.values()))
    assert same_bits(getattr(native, method)(tokens), expected)


def test_model_without_token_counts_weights_queries_like_the_model():
    native, model = pyvexle.BM25(), PureBM25()
    native.load(json.dumps(dict(LOADED, _doc_token_frequency={})))
    model._doc_count = LOADED["_doc_count"]
    model._doc_length_average = LOADED["_doc_length_average"]
    for tokens in (["a", "b", "a"], [7, 8]):
        assert same_bits(native.encode_query(tokens), model.encode_query(tokens))
