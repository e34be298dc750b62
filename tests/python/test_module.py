"""The module entry: what an import exposes, and how a failed import reports itself."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

import pyvexle


def test_module_exposes_exactly_the_two_classes():
    assert [n for n in dir(pyvexle) if not n.startswith("_")] == ["BM25", "Jieba"]
    assert pyvexle.__doc__ is None
    for cls in (pyvexle.BM25, pyvexle.Jieba):
        assert cls.__module__ == "pyvexle"
        assert cls.__doc__ is None


def _load_by_location(path):
    """Source that loads the extension file at path as the module pyvexle and prints the outcome."""
    return f"""
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.ExtensionFileLoader("pyvexle", {str(path)!r})
spec = importlib.util.spec_from_file_location("pyvexle", {str(path)!r}, loader=loader)
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    print(repr(str(error)))
    print("pyvexle" in sys.modules)
"""


def _other_python(version):
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    found = sorted(glob.glob(os.path.join(root, "versions", version + ".*", "bin", "python" + version)))
    return found[-1] if found else shutil.which("python" + version)


def test_other_interpreters_refuse_the_module():
    python = _other_python("3.10")
    if python is None:
        pytest.skip("no Python 3.10 on this machine")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    run = subprocess.run([python, "-c", _load_by_location(pyvexle.__file__) + """
print(repr(sys.version))"""], capture_output=True, text=True, env=env, check=True)
    message, imported, version = run.stdout.splitlines()
    version = eval(version)
    assert eval(message) == ("Python version mismatch: module was compiled for Python 3.9, but the "
                             f"interpreter version is incompatible: {version}.")
    assert imported == "False"


def test_a_registration_failure_fails_the_import(tmp_path):
    # A second copy of the module registers BM25 again, which pybind11's shared registry refuses.
    copy = tmp_path / os.path.basename(pyvexle.__file__)
    shutil.copy(pyvexle.__file__, copy)
    run = subprocess.run([sys.executable, "-c", f"""
import sys
sys.path.insert(0, {os.path.dirname(pyvexle.__file__)!r})
import pyvexle
del sys.modules["pyvexle"]
""" + _load_by_location(copy)], capture_output=True, text=True, check=True)
    assert run.stdout.splitlines() == [repr('generic_type: type "BM25" is already registered!'),
                                       "False"]
