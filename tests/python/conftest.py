"""Test set-up: import pyvexle from the build directory under test ($PYVEXLE_MODULE_DIR) and the
jobs' package pyvexle_jobs from the source tree or, when that is unset, both as installed in the
running interpreter's site-packages; never from anywhere else."""
import importlib
import os
import sys
import sysconfig
from pathlib import Path
from types import MappingProxyType

import pytest

MODULE_DIR = os.environ.get("PYVEXLE_MODULE_DIR")
if MODULE_DIR:
    sys.path.insert(0, MODULE_DIR)
EXPECTED_DIR = Path(MODULE_DIR or sysconfig.get_paths()["platlib"]).resolve()

pyvexle = importlib.import_module("pyvexle")
if Path(pyvexle.__file__).parent.resolve() != EXPECTED_DIR:
    raise RuntimeError(f"imported {pyvexle.__file__}, expected the module in {EXPECTED_DIR}")

# The jobs' package: the source tree's beside a build tree (scripts/test.sh puts python/ on
# PYTHONPATH), else the installed one.
JOBS_DIR = (Path(__file__).resolve().parents[2] / "python").resolve() if MODULE_DIR else EXPECTED_DIR
try:
    pyvexle_jobs = importlib.import_module("pyvexle_jobs")
except ModuleNotFoundError:
    raise RuntimeError(f"no pyvexle_jobs to test: expected the package in {JOBS_DIR} "
                       "(put it on PYTHONPATH)") from None
if Path(pyvexle_jobs.__file__).parents[1].resolve() != JOBS_DIR:
    raise RuntimeError(f"imported {pyvexle_jobs.__file__}, expected the package in {JOBS_DIR}")

# Where an installed wheel puts the dictionaries.
INSTALLED_DICT_DIR = Path(sys.prefix) / "share" / "pyvexle" / "dict"


@pytest.fixture(scope="session")
def installed():
    """Skips tests of the installed distribution when the module under test is a build tree's."""
    if MODULE_DIR:
        pytest.skip("checks the installed distribution; scripts/test.sh runs it in its install "
                    "stage, with PYVEXLE_MODULE_DIR unset")


@pytest.fixture(scope="session")
def dict_dir():
    """cppjieba's dictionaries: those of $CPPJIEBA_DIR if set, else the installed ones."""
    root = os.environ.get("CPPJIEBA_DIR")
    path = Path(root) / "dict" if root else INSTALLED_DICT_DIR
    if not path.is_dir():
        pytest.fail(f"no dictionaries in {path}: set CPPJIEBA_DIR to the cppjieba tree "
                    "(scripts/test.sh does) or install the wheel")
    return path


@pytest.fixture(scope="session")
def novel():
    """cppjieba's test novel, which only the cppjieba tree has."""
    root = os.environ.get("CPPJIEBA_DIR")
    if not root:
        pytest.skip("cppjieba's test novel is not installed; set CPPJIEBA_DIR to the cppjieba tree")
    return Path(root) / "test" / "testdata" / "weicheng.utf8"


DATA_FILES = {"dict_path": "jieba.dict.utf8", "hmm_path": "hmm_model.utf8",
              "user_dict_path": "user.dict.utf8", "idf_path": "idf.utf8",
              "stop_word_path": "stop_words.utf8"}


def _data_paths_in(directory):
    return MappingProxyType({parameter: str(directory / name)
                             for parameter, name in DATA_FILES.items()})


@pytest.fixture(scope="session")
def data_paths(dict_dir):
    """The five standard data files by constructor parameter, read-only: a test that varies one
    passes dict(data_paths, parameter=...)."""
    return _data_paths_in(dict_dir)


@pytest.fixture(scope="session")
def small_data_paths(dict_dir, tmp_path_factory):
    """Makes data files for the texts given, as data_paths gives them, all in one directory: the
    standard main dictionary and IDF file cut down to their lines of words that occur in the texts,
    in their order, beside the standard HMM model, user dictionary and stop words. The texts meet
    the same dictionary words as with the standard files, and a Jieba over them loads in
    milliseconds rather than in a second. The same texts give the same files."""
    made = {}

    def make(texts):
        text = "\n".join(texts)
        if text in made:
            return made[text]
        directory = tmp_path_factory.mktemp("small-dict")
        for name in ("jieba.dict.utf8", "idf.utf8"):
            with open(dict_dir / name, encoding="utf-8") as source:
                kept = [line for line in source if line.split(" ", 1)[0] in text]
            (directory / name).write_text("".join(kept), encoding="utf-8")
        for name in ("hmm_model.utf8", "user.dict.utf8", "stop_words.utf8"):
            (directory / name).symlink_to(dict_dir / name)
        made[text] = _data_paths_in(directory)
        return made[text]
    return make


@pytest.fixture(scope="session")
def jieba(data_paths):
    return pyvexle.Jieba(**data_paths)


@pytest.fixture(scope="session")
def module_env():
    """The environment for a Python subprocess that must import the same pyvexle, in whatever
    working directory."""
    env = dict(os.environ)
    if MODULE_DIR:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(EXPECTED_DIR),
                                                          env.get("PYTHONPATH")]))
    return env
