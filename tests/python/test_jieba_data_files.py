"""Jieba's data files: faults that cppjieba would end the process on, or that would silently drop a
user word, come back as exceptions naming the file; files saved with a byte-order mark, CRLF line
ends, tabs or runs of blanks segment as the clean file does; a file that is not UTF-8 loads with one
warning line."""
import os
import re

import pytest

import pyvexle

MISSING, DIRECTORY, LIST_WITH_EMPTY_ITEM = object(), object(), object()


@pytest.mark.parametrize(
    "parameter, content, message",  # the message after the file's name
    [("dict_path", MISSING, ": cannot open: No such file or directory"),
     ("hmm_path", MISSING, ": cannot open: No such file or directory"),
     ("user_dict_path", MISSING, ": cannot open: No such file or directory"),
     ("idf_path", MISSING, ": cannot open: No such file or directory"),
     ("stop_word_path", MISSING, ": cannot open: No such file or directory"),
     ("dict_path", DIRECTORY, ": not a regular file"),
     ("hmm_path", DIRECTORY, ": not a regular file"),
     ("user_dict_path", DIRECTORY, ": not a regular file"),
     ("idf_path", DIRECTORY, ": not a regular file"),
     ("stop_word_path", DIRECTORY, ": not a regular file"),
     ("dict_path", "", ": holds no words"),
     ("hmm_path", "", ": ends before its 5 probability rows and 4 emission rows"),
     ("hmm_path", "0 0 0 0\n", ": ends before its 5 probability rows and 4 emission rows"),
     ("dict_path", "北京 3 n\n\n", ' line 2: expected 3 fields "word frequency tag", found 0'),
     ("dict_path", "北京 3 n\n \n", ' line 2: expected 3 fields "word frequency tag", found 1'),
     ("dict_path", "北" * 600 + " 3 n\n", " line 1: word longer than 512 characters"),
     ("user_dict_path", "北" * 600 + "\n", " line 1: word longer than 512 characters"),
     ("user_dict_path", "北京\t3\tn\tx\n",
      ' line 1: expected 1 to 3 fields "word [frequency] [tag]", found 4'),
     ("user_dict_path", "北京  3 \t n\t x \n",
      ' line 1: expected 1 to 3 fields "word [frequency] [tag]", found 4'),
     ("user_dict_path", "云计算\n北京 abc n\n",
      ' line 2: expected a frequency from 0 to 2147483647, found "abc"'),
     ("user_dict_path", "北京 -1 n\n",
      ' line 1: expected a frequency from 0 to 2147483647, found "-1"'),
     ("user_dict_path", "北京 2147483648 n\n",
      ' line 1: expected a frequency from 0 to 2147483647, found "2147483648"'),
     ("user_dict_path", LIST_WITH_EMPTY_ITEM, ": empty file name in the list")],
    ids=["missing dict", "missing hmm", "missing user dict", "missing idf", "missing stop words",
         "dict dir", "hmm dir", "user dict dir", "idf dir", "stop words dir", "empty dict",
         "empty hmm", "short hmm", "empty dict line", "blank dict line", "over-long dict word",
         "over-long user word", "wide user line of tabs", "wide user line of runs",
         "frequency not a number", "negative frequency", "frequency beyond int",
         "empty user dict item"])
def test_unusable_data_files_raise(data_paths, tmp_path, parameter, content, message):
    path = tmp_path / "data"
    if content is DIRECTORY:
        value = str(tmp_path)
    elif content is LIST_WITH_EMPTY_ITEM:
        value = f"{data_paths['dict_path']}||{data_paths['dict_path']}"
    else:
        if content is not MISSING:
            path.write_text(content, encoding="utf-8")
        value = str(path)
    with pytest.raises(RuntimeError) as error:
        pyvexle.Jieba(**dict(data_paths, **{parameter: value}))
    assert str(error.value) == f'Jieba {parameter} "{value}"{message}'


def test_empty_required_path_is_an_error_not_a_default(data_paths):
    with pytest.raises(RuntimeError, match="^Jieba hmm_path is empty$"):
        pyvexle.Jieba(**dict(data_paths, hmm_path=""))


@pytest.mark.parametrize("parameter", ["user_dict_path", "idf_path", "stop_word_path"])
def test_empty_optional_data_files_are_accepted(small_paths, tmp_path, parameter):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    jieba = pyvexle.Jieba(**dict(small_paths, **{parameter: str(empty)}))
    assert jieba.cut("北京大学") == ["北京大学"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their permissions")
def test_unreadable_files_raise(data_paths, tmp_path):
    locked = tmp_path / "locked"
    locked.write_text("北京 3 n\n", encoding="utf-8")
    locked.chmod(0)
    with pytest.raises(RuntimeError, match="cannot open: Permission denied"):
        pyvexle.Jieba(**dict(data_paths, dict_path=str(locked)))


# A user dictionary with each line form that cppjieba reads ("word", "word tag", "word frequency
# tag"), of words that the main dictionary lacks; the sentences need every one of them, and the
# HMM model for 杭研.
USER_DICTIONARY = "云计算\n韩玉鉴赏 nz\n区块链 10 nz\n蓝翔技校\n"
SENTENCES = ["我喜欢云计算和韩玉鉴赏", "蓝翔技校的区块链", "AT&T和B超", "他来到了网易杭研大厦"]


@pytest.fixture(scope="module")
def small_paths(small_data_paths):
    """The data files cut down to the words of the sentences here. The main dictionary still starts
    with AT&T."""
    return small_data_paths(SENTENCES + ["北京大学"])


MARK = b"\xef\xbb\xbf"


def _each_line(data, before, after):
    return b"".join(before + line + after for line in data.splitlines())


VARIANTS = {"mark": lambda data: MARK + data, "CRLF": lambda data: data.replace(b"\n", b"\r\n"),
            "mark and CRLF": lambda data: MARK + data.replace(b"\n", b"\r\n"),
            "tabs": lambda data: data.replace(b" ", b"\t"),
            # The blanks of aligned columns and of hand-edited lists, in a user dictionary only.
            "runs of spaces": lambda data: data.replace(b" ", b"   "),
            "runs of tabs": lambda data: data.replace(b" ", b"\t\t"),
            "mixed runs": lambda data: data.replace(b" ", b" \t "),
            "blanks at line starts": lambda data: _each_line(data, b" \t", b"\n"),
            "blanks at line ends": lambda data: _each_line(data, b"", b"\t \n"),
            "all at once": lambda data: MARK + _each_line(data.replace(b" ", b"\t \t"), b"\t  ",
                                                          b" \t\r\n") + b" \t \r\n"}


@pytest.fixture(scope="module")
def clean_paths(small_paths, tmp_path_factory):
    """The small files with USER_DICTIONARY as the user dictionary."""
    user = tmp_path_factory.mktemp("clean") / "user"
    user.write_text(USER_DICTIONARY, encoding="utf-8")
    return dict(small_paths, user_dict_path=str(user))


def _segmentations(jieba):
    return [(jieba.cut(sentence), jieba.cut_for_search(sentence)) for sentence in SENTENCES]


@pytest.fixture(scope="module")
def clean_segmentations(clean_paths):
    return _segmentations(pyvexle.Jieba(**clean_paths))


def _rewritten(source, variant, path):
    path.write_bytes(VARIANTS[variant](source))
    return str(path)


# The main dictionary's first word is AT&T: kept with a mark in it, it would not match "AT&T和B超".
@pytest.mark.parametrize(
    "file, variant",
    [("user dictionary", "mark"), ("user dictionary", "CRLF"),
     ("user dictionary", "mark and CRLF"), ("user dictionary", "tabs"),
     ("user dictionary", "runs of spaces"), ("user dictionary", "runs of tabs"),
     ("user dictionary", "mixed runs"), ("user dictionary", "blanks at line starts"),
     ("user dictionary", "blanks at line ends"), ("user dictionary", "all at once"),
     ("two user dictionaries", "mark"), ("two user dictionaries", "CRLF"),
     ("two user dictionaries", "mark and CRLF"), ("two user dictionaries", "tabs"),
     ("two user dictionaries", "mixed runs"), ("two user dictionaries", "all at once"),
     ("main dictionary", "mark"), ("main dictionary", "CRLF"), ("main dictionary", "mark and CRLF"),
     ("HMM model", "mark"), ("HMM model", "CRLF"), ("HMM model", "mark and CRLF")],
    ids=lambda value: value.replace(" ", "-"))
def test_marks_line_ends_and_blanks_segment_as_the_clean_file(clean_paths, clean_segmentations,
                                                              tmp_path, capfd, file, variant):
    user = USER_DICTIONARY.encode()
    if file == "user dictionary":
        paths = dict(clean_paths, user_dict_path=_rewritten(user, variant, tmp_path / "user"))
    elif file == "two user dictionaries":
        lines = user.splitlines(keepends=True)
        first = _rewritten(b"".join(lines[:2]), variant, tmp_path / "user.1")
        second = _rewritten(b"".join(lines[2:]), variant, tmp_path / "user.2")
        paths = dict(clean_paths, user_dict_path=f"{first};{second}")
    else:
        parameter = "dict_path" if file == "main dictionary" else "hmm_path"
        with open(clean_paths[parameter], "rb") as source:
            paths = dict(clean_paths,
                         **{parameter: _rewritten(source.read(), variant, tmp_path / "data")})
    capfd.readouterr()
    segmentations = _segmentations(pyvexle.Jieba(**paths))
    assert capfd.readouterr().err == ""
    assert segmentations == clean_segmentations


# Read with a field at each blank, these lines would never give their word: an empty field becomes
# the frequency 0 or the word itself, or makes a line of too many fields.
@pytest.mark.parametrize(
    "line", ["蓝翔挖掘机学校  5", "蓝翔挖掘机学校\t\t5", "蓝翔挖掘机学校 \t nz", "\t蓝翔挖掘机学校",
             " 蓝翔挖掘机学校 nz"],
    ids=["two spaces", "two tabs", "space, tab and space", "tab at the start",
         "space at the start"])
def test_user_words_apart_by_runs_of_blanks_are_used(small_data_paths, tmp_path, line):
    sentence = "我在蓝翔挖掘机学校学习"
    user = tmp_path / "user"
    user.write_text(line + "\n", encoding="utf-8")
    jieba = pyvexle.Jieba(**dict(small_data_paths([sentence]), user_dict_path=str(user)))
    assert jieba.cut(sentence) == ["我", "在", "蓝翔挖掘机学校", "学习"]


# cppjieba decodes any bytes into characters, so the words of such a line match no sentence. Each
# file is the standard one with lines before or after it (so the line of the main dictionary's is
# past its 348,982 lines), the other files are small; Python's own decoder finds the first line
# that is not UTF-8.
@pytest.mark.parametrize(
    "parameter, before, after",
    [("user_dict_path", "云计算\n韩玉鉴赏 nz\n".encode("gbk"), b""),
     ("user_dict_path", b"", "区块链".encode("gbk") + b" 10 nz\n"),
     ("user_dict_path", "云计算\n".encode("utf-16"), b""),
     ("user_dict_path", b"ok\n\xc0\xaf\n", b""),
     ("user_dict_path", b"", b"\xed\xa0\x80\n"),
     ("user_dict_path", b"", b"\xf4\x90\x80\x80\n"),
     ("user_dict_path", b"", b"\xe4\xba"),
     ("dict_path", b"", "北京大学 3 n\n".encode("gbk")),
     ("hmm_path", "# 注释\n".encode("gbk"), b"")],
    ids=["GBK", "GBK after UTF-8 lines", "UTF-16", "overlong", "encoded surrogate",
         "past U+10FFFF", "truncated at the end", "GBK in the main dictionary",
         "GBK comment in the HMM model"])
def test_files_not_in_utf8_load_with_one_warning(data_paths, small_paths, tmp_path, capfd,
                                                 parameter, before, after):
    with open(data_paths[parameter], "rb") as standard:
        data = before + standard.read() + after
    with pytest.raises(UnicodeDecodeError) as error:
        data.decode("utf-8")
    line = data[:error.value.start].count(b"\n") + 1
    path = tmp_path / "data"
    path.write_bytes(data)
    capfd.readouterr()
    pyvexle.Jieba(**dict(small_paths, **{parameter: str(path)}))
    contents = "characters" if parameter == "hmm_path" else "words"
    warning = (f'Jieba {parameter} "{path}" line {line} is not UTF-8, so its {contents} will never '
               "match: save the file as UTF-8")
    # cppjieba's log line (time, source place, level, message), beside cppjieba's own lines about
    # words that it cannot decode at all.
    warnings = [logged for logged in capfd.readouterr().err.splitlines() if " WARN " in logged]
    assert len(warnings) == 1
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+:\d+ WARN " + re.escape(warning),
                        warnings[0])
