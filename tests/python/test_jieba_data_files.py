"""Jieba's data files: faults that cppjieba would end the process on come back as exceptions naming
the file."""
import os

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
     ("user_dict_path", LIST_WITH_EMPTY_ITEM, ": empty file name in the list")],
    ids=["missing dict", "missing hmm", "missing user dict", "missing idf", "missing stop words",
         "dict dir", "hmm dir", "user dict dir", "idf dir", "stop words dir", "empty dict",
         "empty hmm", "short hmm", "empty dict line", "blank dict line", "over-long dict word",
         "over-long user word", "empty user dict item"])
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
def test_empty_optional_data_files_are_accepted(data_paths, tmp_path, parameter):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    jieba = pyvexle.Jieba(**dict(data_paths, **{parameter: str(empty)}))
    assert jieba.cut("北京大学") == ["北京大学"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their permissions")
def test_unreadable_files_raise(data_paths, tmp_path):
    locked = tmp_path / "locked"
    locked.write_text("北京 3 n\n", encoding="utf-8")
    locked.chmod(0)
    with pytest.raises(RuntimeError, match="cannot open: Permission denied"):
        pyvexle.Jieba(**dict(data_paths, dict_path=str(locked)))
