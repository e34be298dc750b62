"""What every job segments with: the options that name a corpus and the dictionaries and those of
BM25's parameters, a Jieba over cppjieba's standard dictionaries (by default the installed ones),
the text of a corpus file's first line without its byte-order mark, the words of a text without the
whitespace between them, and which text is UTF-8."""
import argparse
import functools
import math
import sys
from pathlib import Path

import pyvexle

# Where the pyvexle wheel installs the dictionaries: <prefix>/share/pyvexle/dict.
INSTALLED_DICT_DIR = Path(sys.prefix) / "share" / "pyvexle" / "dict"
DICT_FILES = ("jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8")


def argument_parser(description, many_corpora=False, prog=None):
    """A parser of the options that every job takes: --dict-dir and --corpus, which names one
    file or, with many_corpora, a list of files and globs."""
    parser = argparse.ArgumentParser(prog=prog, description=description)
    parser.add_argument("--dict-dir", help="directory of cppjieba's dictionaries "
                        "(default: the installed ones)")
    if many_corpora:
        parser.add_argument("--corpus", required=True, nargs="+", metavar="FILE_OR_GLOB",
                            help="UTF-8 text files, one document per line")
    else:
        parser.add_argument("--corpus", required=True, help="UTF-8 text, one document per line")
    return parser


def parameter(name, low, high=None):
    """An argparse type: a finite float from low to high, or at least low when high is None."""
    bounds = f"a number from {low:g} to {high:g}" if high is not None else \
        f"a finite number of at least {low:g}"

    def convert(text):
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if not (math.isfinite(value) and low <= value <= (math.inf if high is None else high)):
            raise argparse.ArgumentTypeError(f"{name} must be {bounds}, not {text!r}")
        return value
    return convert


def add_bm25_arguments(parser):
    """Adds --b and --k1, BM25's parameters, which refuse what BM25 cannot weigh with."""
    parser.add_argument("--b", type=parameter("--b", 0.0, 1.0), default=0.75,
                        help="BM25's b, from 0 to 1 (default: 0.75)")
    parser.add_argument("--k1", type=parameter("--k1", 0.0), default=1.2,
                        help="BM25's k1, at least 0 (default: 1.2)")


def without_byte_order_mark(first_line):
    """The text of a file's first line without the UTF-8 byte-order mark that may start it."""
    return first_line[1:] if first_line.startswith("\ufeff") else first_line


def build_jieba(dict_dir=None):
    """A Jieba over the five dictionaries in dict_dir, by default the installed ones."""
    d = Path(dict_dir or INSTALLED_DICT_DIR)
    return pyvexle.Jieba(*(str(d / name) for name in DICT_FILES))


@functools.lru_cache(maxsize=None)
def process_jieba(dict_dir=None):
    """The Jieba of build_jieba(dict_dir), built once per process: worker processes keep it from
    task to task, as this module stays imported in them."""
    return build_jieba(dict_dir)


def words(jieba, text):
    """[w for w in jieba.cut(text) if w.strip()], filtered in C."""
    return list(filter(str.strip, jieba.cut(text)))


def is_utf8(text):
    """Whether the str can be written as UTF-8: False for one that holds lone surrogates, such as
    the escapes of bytes that were not UTF-8 (surrogateescape)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def read_lines(path):
    """The non-blank lines of a UTF-8 text file, stripped."""
    lines = (line.strip() for line in Path(path).read_text(encoding="utf-8").splitlines())
    return [line for line in lines if line]
