"""The bench's bookkeeping beside the peers: the agreement of two segmentations, the overlap of top
lists, and the README's table of one column per contender."""
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

import bench_peers  # noqa: E402  (the bench directory, put on the path above)
import run  # noqa: E402


def test_agreement_counts_equal_lines_and_lists_the_others():
    lines = ["南京市长江大桥", "我来到北京", "清华大学"]
    ours = [["南京市", "长江大桥"], ["我", "来到", "北京"], ["清华大学"]]
    theirs = [["南京", "市长", "江大桥"], ["我", "来到", "北京"], ["清华", "大学"]]
    equal, differing = bench_peers.agreement(ours, theirs, lines)
    assert equal == 1
    assert differing == [(lines[0], ours[0], theirs[0]), (lines[2], ours[2], theirs[2])]


def test_agreement_refuses_segmentations_of_other_lines():
    with pytest.raises(ValueError, match="2 lines, but 2 and 1 segmentations"):
        bench_peers.agreement([["a"], ["b"]], [["a"]], ["a", "b"])


@pytest.mark.parametrize("ours, theirs, share", [
    ([[1, 2, 3, 4]], [[4, 3, 9, 8]], 0.5),
    ([[1, 2], []], [[1], []], 0.5),
    ([[1, 2], [5]], [[2, 1], []], 0.5),
    ([[]], [[]], 0.0),
], ids=["order_ignored", "both_empty_left_out", "one_empty_counts", "nothing_found"])
def test_top_overlap(ours, theirs, share):
    assert run.top_overlap(ours, theirs) == pytest.approx(share)


def table_rows(comparison):
    lines = comparison.table().splitlines()
    # A cell's own "|" is escaped as "\\|".
    return [[cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip("|"))] for line in lines]


def test_comparison_table_has_a_column_per_contender_and_the_best_peer():
    comparison = run.Comparison()
    speed = "cut, novel (MB/s)"
    comparison.add(speed, "pyvexle", [30.0, 32.0, 31.0], target=(">=", 2))
    comparison.add(speed, "rjieba", [20.0, 22.0, 21.0])
    comparison.add(speed, "jieba", [1.0])
    comparison.add(speed, "cppjieba-py", "did not install: error: a | b")
    latency = "query p50 (ms)"
    comparison.add(latency, "pyvexle", 2.0, "lower")
    comparison.add(latency, "bm25s", 0.5, "lower")
    comparison.add(latency, run.FTS5, 4.0, "lower")
    header, rule, first, second = table_rows(comparison)
    # Columns in the order of CONTENDERS, whichever measure brought them.
    assert header == ["measure", "pyvexle", "jieba", "rjieba", "cppjieba-py", "bm25s",
                      run.FTS5, "best peer", "pyvexle ÷ best peer", "target"]
    assert len(rule) == len(header)
    assert first == [speed, "31 (30–32)", "1", "21 (20–22)", "did not install: error: a \\| b",
                     "", "", "rjieba", f"{31 / 21:.3g}", "≥ 2"]
    # Lower is better: the best peer is the fastest to answer.
    assert second == [latency, "2", "", "", "", "0.5", "4", "bm25s", "4", ""]
    chart = comparison.chart_results()
    assert chart == [
        {"name": f"{speed} vs rjieba", "ratio": pytest.approx(31 / 21), "better": "higher",
         "target": 2},
        {"name": f"{latency} vs bm25s", "ratio": 4.0, "better": "lower"},
    ]
