"""The type stub against the module: mypy accepts the calls that the module accepts, with result
types that the module's results have, and reports calls that the module refuses. Against a build
tree mypy reads the stub from the source tree; against an installed module it must find the
installed one by itself."""
import ast
import importlib.util
import json
import os
import pathlib
import re
import subprocess
import sys
import typing
from pathlib import Path

import pytest

import pyvexle
import typed_calls

HERE = Path(__file__).resolve().parent
STUBS = HERE.parents[1] / "stubs"

# Each line is a call that the module refuses at run time and mypy must report.
HEADER = """import pathlib
import pyvexle
m = pyvexle.BM25()
j: pyvexle.Jieba
"""
REFUSED = [
    ("float_tokens", "m.train([1.0])", TypeError),
    ("mixed_tokens", 'm.train(["a", 1])', TypeError),
    ("none_token", "m.encode_document([None])", TypeError),
    ("nested_lists", "m.train([[1, 2], [3]])", TypeError),
    ("tokens_by_keyword", 'm.encode_query(tokens=["a"])', TypeError),
    ("text_by_keyword", 'm.load(text="{}")', TypeError),
    ("path_object", 'm.dump(pathlib.Path("model.json"))', TypeError),
    ("b_as_text", 'pyvexle.BM25(b="0.5")', TypeError),
    ("unknown_attribute", "m.b = 0.5", AttributeError),
    ("sentence_none", "j.cut(None)", TypeError),
    ("missing_paths", 'pyvexle.Jieba("jieba.dict.utf8")', TypeError),
]


def _mypy_env_and_args():
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "PYTHONPATH", "MYPYPATH")}
    if os.environ.get("PYVEXLE_MODULE_DIR"):
        env["MYPYPATH"] = str(STUBS)
        return env, ["--no-site-packages"]
    return env, ["--python-executable", sys.executable]


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """mypy's error lines for typed_calls.py and for a file of the refused calls, by file name."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy does not import here (scripts/setup.sh puts it in the test venvs)")
    scratch = tmp_path_factory.mktemp("mypy")
    refused = scratch / "refused_calls.py"
    refused.write_text(HEADER + "".join(call + "\n" for _, call, _ in REFUSED), encoding="utf-8")
    env, args = _mypy_env_and_args()
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--python-version", "3.9", "--strict",
         "--cache-dir", str(scratch / "cache"), *args, str(HERE / "typed_calls.py"), str(refused)],
        cwd=scratch, env=env, capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stdout + run.stderr
    report = {}
    for line in run.stdout.splitlines():
        match = re.match(r"(.*?):(\d+): error: (.*)", line)
        if match:
            report.setdefault(Path(match[1]).name, {})[int(match[2])] = match[3]
    return report


def test_mypy_accepts_the_valid_calls(mypy_report):
    assert mypy_report.get("typed_calls.py", {}) == {}


def _line_of(index):
    return HEADER.count("\n") + index + 1


@pytest.mark.parametrize("index, call, error", [(i, c, e) for i, (_, c, e) in enumerate(REFUSED)],
                         ids=[name for name, _, _ in REFUSED])
def test_refused_calls_are_refused_by_both(mypy_report, jieba, index, call, error):
    assert _line_of(index) in mypy_report.get("refused_calls.py", {}), f"mypy let {call} pass"
    with pytest.raises(error):
        exec(call, {"pyvexle": pyvexle, "pathlib": pathlib, "m": pyvexle.BM25(), "j": jieba})


def test_mypy_reports_nothing_but_the_refused_calls(mypy_report):
    assert set(mypy_report.get("refused_calls.py", {})) <= {_line_of(i) for i in range(len(REFUSED))}


def _conforms(value, hint):
    """True iff value is a non-empty dict or list whose items have exactly the hint's types."""
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin is dict:
        return (type(value) is dict and bool(value)
                and all(type(k) is args[0] and type(v) is args[1] for k, v in value.items()))
    if origin is list:
        return type(value) is list and bool(value) and all(type(v) is args[0] for v in value)
    raise AssertionError(f"no check for {hint}")


def test_valid_calls_run_and_give_the_stub_types(dict_dir, tmp_path):
    results = typed_calls.calls(str(dict_dir), str(tmp_path))
    hints = typing.get_type_hints(typed_calls.Results)
    assert {name: _conforms(getattr(results, name), hint) for name, hint in hints.items()} == \
        {name: True for name in hints}


def test_stub_constructor_defaults_are_the_module_s(tmp_path):
    stub = ast.parse((STUBS / "pyvexle.pyi").read_text(encoding="utf-8"))
    init = next(f for c in stub.body if isinstance(c, ast.ClassDef) and c.name == "BM25"
                for f in c.body if isinstance(f, ast.FunctionDef) and f.name == "__init__")
    parameters = [(a.arg, ast.literal_eval(d)) for a, d in zip(init.args.args[1:], init.args.defaults)]
    pyvexle.BM25().dump(str(tmp_path / "model.json"))
    model = json.loads((tmp_path / "model.json").read_text(encoding="utf-8"))
    assert parameters == [("b", model["_b"]), ("k1", model["_k1"])]
