"""The Python class Jieba: segmentation, argument errors and the memory of a sentence."""
import os
import subprocess
import sys

import pytest

import pyvexle

SENTENCE = "我来到北京清华大学"


def test_cut_and_cut_for_search(jieba):
    assert jieba.cut(SENTENCE) == ["我", "来到", "北京", "清华大学"]
    assert jieba.cut_for_search("清华大学") == ["清华", "华大", "大学", "清华大学"]
    assert jieba.cut(sentence="") == []
    assert jieba.cut_for_search("") == []


class Text(str):
    """A str subclass: its words still come back as plain str."""


def _same_words_from_every_sentence_type(segment, sentence):
    """The words of sentence, checked to be the same list of plain str whether it comes as a str,
    a str subclass, bytes or a bytearray (a str's words are cut by character positions, the others'
    decoded from byte positions)."""
    words = segment(sentence)
    for other in (Text(sentence), sentence.encode(), bytearray(sentence.encode())):
        other_words = segment(other)
        assert other_words == words, type(other)
        assert type(other_words) is list and all(type(word) is str for word in other_words)
    return words


@pytest.mark.parametrize(
    "sentence",
    ["", "清华大学", " \t\n，。 ", "他说：“Python 3.9 很好用！” 😀 ok\n\t第二行\x00末",
     "a\x00b\x00\x00北京\x00", "𠀀𠀁𝄞😀" * 50, "é" * 3 + "北京ab", "北" * 65537 + "，" + "ab1" * 30000,
     "😀" * 65540, "Hello, world! 1 2 3", "café ñ 北京 ÿ"],
    ids=["empty", "one word", "only separators", "mixed", "NUL bytes", "4-byte characters",
         "2-byte characters", "long runs", "long 4-byte run", "ASCII", "Latin-1 words"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search"])
def test_words_are_the_same_for_every_sentence_type(jieba, method, sentence):
    words = _same_words_from_every_sentence_type(getattr(jieba, method), sentence)
    if method == "cut":
        assert "".join(words) == sentence


@pytest.mark.parametrize("sentence", ["北京，北京", b"abc abc", bytearray("清华大学 清华大学".encode())],
                         ids=["str", "bytes", "bytearray"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search"])
def test_equal_words_share_one_str(jieba, method, sentence):
    words = getattr(jieba, method)(sentence)
    assert len(words) > len(set(words))
    for word in words:
        assert word is words[words.index(word)]


def test_a_str_keeps_no_utf8_copy_of_itself(jieba):
    # CPython keeps a str's UTF-8 form inside the str once asked for it, as long as the str lives.
    sentence = "".join(["我来到北京清华大学"] * 100)
    size = sys.getsizeof(sentence)
    assert jieba.cut(sentence) and jieba.cut_for_search(sentence)
    assert sys.getsizeof(sentence) == size


def test_novel_gives_the_same_words_for_every_sentence_type(jieba, novel):
    for line in novel.read_text(encoding="utf-8").split("\n"):
        assert "".join(_same_words_from_every_sentence_type(jieba.cut, line)) == line
        _same_words_from_every_sentence_type(jieba.cut_for_search, line)


# cppjieba decodes leniently: a stray byte may start a character, whose bytes then do not decode as
# UTF-8; a sentence that it cannot decode at all has no words, and cppjieba logs it.
@pytest.mark.parametrize(
    "sentence, words",
    [(b"\x80abc", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"),
     (b"ok \xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid "
                           "continuation byte"),
     (b"abc\xe5\x8c", []), (bytearray(b"\xe5\x8c\x97\xf8\x88\x80\x80\x80"), [])],
    ids=["stray continuation byte", "encoded surrogate", "truncated character", "bad lead byte"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search"])
def test_bytes_that_are_not_utf8(jieba, capfd, method, sentence, words):
    if isinstance(words, str):
        with pytest.raises(UnicodeDecodeError, match=f"^{words}$"):
            getattr(jieba, method)(sentence)
    else:
        assert getattr(jieba, method)(sentence) == words
        assert "ERROR UTF-8 decode failed for input sentence" in capfd.readouterr().err


@pytest.mark.parametrize("sentence", [None, 42, ["a"], memoryview(b"a"), "a\ud800b", "北京\udc80"],
                         ids=["None", "int", "list", "memoryview", "lone high surrogate",
                              "lone low surrogate"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search"])
def test_sentence_must_be_text(jieba, method, sentence):
    # The signature in the message names str alone, though bytes and bytearray convert too.
    with pytest.raises(TypeError, match=method + r"\(\): incompatible function arguments.*\n"
                       r" *1\. \(self: pyvexle\.Jieba, sentence: str\) -> List\[str\]\n"):
        getattr(jieba, method)(sentence)


def test_empty_user_dictionary_path_loads_none(data_paths, jieba):
    # The standard user dictionary holds 云计算, which the main dictionary lacks.
    without = pyvexle.Jieba(**dict(data_paths, user_dict_path=""))
    assert without.cut("云计算") == ["云", "计算"]
    assert jieba.cut("云计算") == ["云计算"]


def test_constructor_needs_all_five_paths(data_paths):
    paths = list(data_paths.values())
    with pytest.raises(TypeError):
        pyvexle.Jieba(*paths[:4])
    with pytest.raises(TypeError):
        pyvexle.Jieba(*paths[:4], None)


def test_an_undecodable_sentence_is_not_copied_and_leaves_no_memory(small_data_paths, module_env):
    # Measured in a new process, whose peak size is its own: the segmenter decodes the sentence
    # once (8 bytes a character, 12 while its buffers grow), finds no words and frees its buffers.
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("the sanitizer's runtime keeps freed memory in quarantine")
    script = f"""
import resource
import pyvexle

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()

jieba = pyvexle.Jieba(**{dict(small_data_paths(["北京"]))!r})
sentence = b"a" * 32_000_000 + b"\\xf8"
before = max(resident(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
assert jieba.cut(sentence) == [] and jieba.cut_for_search(sentence) == []
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print((peak - before) / len(sentence), (resident() - before) / len(sentence))
"""
    run = subprocess.run([sys.executable, "-c", script], env=module_env, capture_output=True,
                         text=True, check=True)
    peak, kept = map(float, run.stdout.split())
    assert peak < 16 and kept < 1
    assert run.stderr.count("ERROR UTF-8 decode failed for input sentence") == 2
