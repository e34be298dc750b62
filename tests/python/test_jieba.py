"""The Python class Jieba: segmentation, argument errors, bad data files, and threads."""
import sys
import threading

import pytest

import pyvexle

SENTENCE = "我来到北京清华大学"


def _paths(dict_dir, **overrides):
    paths = {"dict_path": dict_dir / "jieba.dict.utf8", "hmm_path": dict_dir / "hmm_model.utf8",
             "user_dict_path": "", "idf_path": dict_dir / "idf.utf8",
             "stop_word_path": dict_dir / "stop_words.utf8"}
    paths.update(overrides)
    return {name: str(value) for name, value in paths.items()}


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


@pytest.mark.parametrize("sentence", [None, 42, ["a"], memoryview(b"a")],
                         ids=["None", "int", "list", "memoryview"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search"])
def test_sentence_must_be_text(jieba, method, sentence):
    with pytest.raises(TypeError, match=method + r"\(\): incompatible function arguments"):
        getattr(jieba, method)(sentence)


def test_lone_surrogates_are_refused(jieba):
    with pytest.raises(TypeError):
        jieba.cut("a\ud800b")


def test_empty_user_dictionary_path_loads_none(dict_dir):
    # The standard user dictionary holds 云计算, which the main dictionary lacks.
    without = pyvexle.Jieba(**_paths(dict_dir))
    with_user = pyvexle.Jieba(**_paths(dict_dir, user_dict_path=dict_dir / "user.dict.utf8"))
    assert without.cut("云计算") == ["云", "计算"]
    assert with_user.cut("云计算") == ["云计算"]


def test_constructor_needs_all_five_paths(dict_dir):
    paths = list(_paths(dict_dir).values())
    with pytest.raises(TypeError):
        pyvexle.Jieba(*paths[:4])
    with pytest.raises(TypeError):
        pyvexle.Jieba(*paths[:4], None)


# Faults that cppjieba would end the process on come back as exceptions naming the file.
@pytest.mark.parametrize(
    "parameter, content, message",
    [("dict_path", None, 'Jieba dict_path "{path}": cannot open: No such file or directory'),
     ("dict_path", "", 'Jieba dict_path "{path}": holds no words'),
     ("dict_path", "北京 3 n\n\n", 'Jieba dict_path "{path}" line 2: expected 3 fields '
                                   '"word frequency tag", found 0'),
     ("hmm_path", "0 0 0 0\n", 'Jieba hmm_path "{path}": ends before its 5 probability rows and '
                               '4 emission rows'),
     ("user_dict_path", None, 'Jieba user_dict_path "{path}": cannot open: No such file or directory'),
     ("idf_path", None, 'Jieba idf_path "{path}": cannot open: No such file or directory'),
     ("stop_word_path", None, 'Jieba stop_word_path "{path}": cannot open: No such file or directory')],
    ids=["missing dict", "empty dict", "blank dict line", "short hmm", "missing user dict",
         "missing idf", "missing stop words"])
def test_bad_data_files_raise(dict_dir, tmp_path, parameter, content, message):
    path = tmp_path / "data"
    if content is not None:
        path.write_text(content, encoding="utf-8")
    with pytest.raises(RuntimeError) as error:
        pyvexle.Jieba(**_paths(dict_dir, **{parameter: path}))
    assert str(error.value) == message.format(path=path)


def test_empty_required_path_is_an_error_not_a_default(dict_dir):
    with pytest.raises(RuntimeError, match="^Jieba hmm_path is empty$"):
        pyvexle.Jieba(**_paths(dict_dir, hmm_path=""))


def test_two_threads_on_one_segmenter_agree_with_one(jieba, novel):
    lines = [line for line in novel.read_text(encoding="utf-8").splitlines() if line.strip()]
    expected = [(jieba.cut(line), jieba.cut_for_search(line)) for line in lines]
    results = [None, None]

    def segment(slot):
        results[slot] = [(jieba.cut(line), jieba.cut_for_search(line)) for line in lines]

    threads = [threading.Thread(target=segment, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected, expected]
