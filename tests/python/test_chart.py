"""The benchmark chart script: a PNG from a results file, and a plain refusal of a malformed one."""
import json
import os
import struct
import subprocess
from pathlib import Path

import pytest

CHART = Path(__file__).resolve().parents[2] / "bench" / "chart.py"
SYSTEM_PYTHON = "/usr/bin/python3"
RESULTS = [{"name": "train str vs pure Python", "ratio": 4.2, "target": 3},
           {"name": "encode_query vs pure Python", "ratio": 2.5, "target": 3},
           {"name": "memory per token vs dict", "ratio": 0.41, "target": 0.6, "better": "lower"},
           {"name": "page faults per call", "value": 0, "target": 1, "better": "lower"},
           {"name": "page faults per call, large", "value": 7.5, "target": 1, "better": "lower"},
           {"name": "latency vs the fastest peer", "ratio": 0.8, "better": "lower"}]


@pytest.fixture(scope="module")
def system_env():
    """The environment for the system's Python: no preloaded sanitizer, no path of the tests'."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    if subprocess.run([SYSTEM_PYTHON, "-c", "import matplotlib"], env=env).returncode != 0:
        pytest.skip("the system's Python has no matplotlib (scripts/setup.sh installs it)")
    return env


def run_chart(env, tmp_path, results):
    source = tmp_path / "results.json"
    source.write_text(json.dumps(results), encoding="utf-8")
    return subprocess.run([SYSTEM_PYTHON, str(CHART), str(source), str(tmp_path / "chart.png")],
                          env=env, capture_output=True, text=True)


def test_chart_is_a_png(system_env, tmp_path):
    run = run_chart(system_env, tmp_path, RESULTS)
    assert run.returncode == 0, run.stderr
    png = (tmp_path / "chart.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    width, height = struct.unpack(">II", png[16:24])
    assert width > height > 0


@pytest.mark.parametrize("results, message", [
    ({"name": "x", "ratio": 1, "target": 1}, "expected a non-empty JSON list"),
    ([{"ratio": 1, "target": 1}], "result 0 has no name"),
    ([{"name": "x", "target": 1}], "x: ratio must be a positive number"),
    ([{"name": "x", "ratio": 1, "target": -2}], "x: target must be a positive number"),
    ([{"name": "x", "ratio": 1, "target": 1, "better": "more"}], 'x: better must be "higher"'),
    ([{"name": "x", "value": -1, "target": 1}], "x: value must be a non-negative number"),
    ([{"name": "x", "value": True, "target": 1}], "x: value must be a non-negative number"),
    ([{"name": "x", "value": 0, "target": 0}], "x: target must be a positive number"),
    ([{"name": "x", "value": 0}], "x: target must be a positive number"),
], ids=["object", "no_name", "no_ratio", "negative_target", "bad_better", "negative_value",
        "bool_value", "zero_target_of_value", "value_without_target"])
def test_malformed_results_are_refused(system_env, tmp_path, results, message):
    run = run_chart(system_env, tmp_path, results)
    assert run.returncode != 0 and message in run.stderr
    assert not (tmp_path / "chart.png").exists()
