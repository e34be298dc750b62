"""Test set-up: import pyvexle from the build directory under test, never from anywhere else."""
import importlib
import os
import sys
from pathlib import Path

import pytest

MODULE_DIR = os.environ.get("PYVEXLE_MODULE_DIR")
if MODULE_DIR:
    sys.path.insert(0, MODULE_DIR)

pyvexle = importlib.import_module("pyvexle")
if MODULE_DIR and Path(pyvexle.__file__).parent.resolve() != Path(MODULE_DIR).resolve():
    raise RuntimeError(f"imported {pyvexle.__file__}, expected the build in {MODULE_DIR}")


@pytest.fixture(scope="session")
def dict_dir():
    root = os.environ.get("CPPJIEBA_DIR")
    if not root:
        pytest.fail("CPPJIEBA_DIR must point at the cppjieba tree (scripts/test.sh sets it)")
    return Path(root) / "dict"


@pytest.fixture(scope="session")
def jieba(dict_dir):
    return pyvexle.Jieba(
        str(dict_dir / "jieba.dict.utf8"),
        str(dict_dir / "hmm_model.utf8"),
        str(dict_dir / "user.dict.utf8"),
        str(dict_dir / "idf.utf8"),
        str(dict_dir / "stop_words.utf8"),
    )
