"""Draws benchmark ratios against their targets as a PNG bar chart. Runs under the system's Python 3
with Debian's python3-matplotlib.

The results file is JSON: a list of {"name": str, "ratio": number, "target": number}, with an
optional "better": "higher" (the default: the ratio must reach the target) or "lower" (the ratio
must stay at or under it). A result may hold a "value" instead of a "ratio": a figure that may be
zero, such as page faults per call, drawn on a linear axis below the ratios. A bar is green when
its target is met and red when it is not; a result without a target is drawn blue or orange
beside parity (1×) alone, which its "better" side tells.
Usage: chart.py RESULTS.json OUT.png [--title TEXT]"""
import argparse
import json
import sys

MET, MISSED = "#2e7d32", "#c62828"
# A ratio without a target, on the better or the worse side of parity.
AHEAD, BEHIND = "#1565c0", "#ef6c00"


def read_results(path):
    with open(path, encoding="utf-8") as file:
        results = json.load(file)
    if not isinstance(results, list) or not results:
        raise ValueError(f"{path}: expected a non-empty JSON list of results")
    for i, r in enumerate(results):
        if not isinstance(r, dict) or not isinstance(r.get("name"), str):
            raise ValueError(f"{path}: result {i} has no name")
        checks = [("value", False) if "value" in r else ("ratio", True)]
        if "target" in r or "value" in r:
            checks.append(("target", True))
        for key, positive in checks:
            value = r.get(key)
            if (isinstance(value, bool) or not isinstance(value, (int, float))
                    or not (value > 0 if positive else value >= 0)):
                kind = "positive" if positive else "non-negative"
                raise ValueError(f"{path}: {r['name']}: {key} must be a {kind} number")
        if r.get("better", "higher") not in ("higher", "lower"):
            raise ValueError(f"{path}: {r['name']}: better must be \"higher\" or \"lower\"")
    return results


def figure_of(result):
    return result["value"] if "value" in result else result["ratio"]


def met(result):
    """Whether the result reaches its target, or, without one, parity."""
    bound = result.get("target", 1.0)
    if result.get("better", "higher") == "higher":
        return figure_of(result) >= bound
    return figure_of(result) <= bound


def colour(result):
    if "target" in result:
        return MET if met(result) else MISSED
    return AHEAD if met(result) else BEHIND


def sign(result):
    return "≥" if result.get("better", "higher") == "higher" else "≤"


def draw(results, out_path, title):
    # Loaded here, so that a malformed file is refused without the second that matplotlib takes.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # the backend is chosen before pyplot loads

    ratios = [r for r in results if "value" not in r]
    values = [r for r in results if "value" in r]
    panels = [(draw_ratios, ratios), (draw_values, values)]
    panels = [(draw_panel, rows) for draw_panel, rows in panels if rows]
    fig, axes = plt.subplots(len(panels), 1, squeeze=False,
                             figsize=(14, 1.2 * len(panels) + 0.42 * len(results)),
                             gridspec_kw={"height_ratios": [len(rows) + 2 for _, rows in panels]})
    for ax, (draw_panel, rows) in zip(axes[:, 0], panels):
        draw_panel(ax, rows)
        ax.set_yticks(list(range(len(rows))))
        ax.set_yticklabels([r["name"] for r in rows])
        ax.invert_yaxis()
    axes[0, 0].set_title(title)
    fig.tight_layout()
    fig.savefig(out_path, dpi=110, bbox_inches="tight")  # the labels past the last bar too
    plt.close(fig)


def draw_ratios(ax, results):
    rows = range(len(results))
    ratios = [r["ratio"] for r in results]
    marked = [(row, r["target"]) for row, r in zip(rows, results) if "target" in r]
    targets = [target for _, target in marked]
    # Ratios span orders of magnitude, so the axis is logarithmic and each bar runs from parity
    # (1×) to its ratio: to the right for a ratio above 1, to the left for one below.
    ax.barh(rows, [r - 1.0 for r in ratios], left=1.0, height=0.6,
            color=[colour(r) for r in results])
    if marked:
        ax.scatter(targets, [row for row, _ in marked], marker="|", s=500, linewidths=2.5,
                   color="black", zorder=3)
    ax.axvline(1.0, color="grey", linewidth=1.0)
    low = min(ratios + targets + [1.0]) / 1.6
    high = max(ratios + targets + [1.0]) * 5
    ax.set_xscale("log")
    ax.set_xlim(low, high)
    ticks = [t for t in (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)
             if low <= t <= high]
    ax.set_xticks(ticks)
    ax.set_xticklabels([f"{t:g}×" for t in ticks])
    ax.minorticks_off()
    for row, r in zip(rows, results):
        target = f" (target {sign(r)} {r['target']:g})" if "target" in r else ""
        ax.text(max(r["ratio"], r.get("target", 1.0), 1.0) * 1.08, row,
                f"{r['ratio']:.2f}×{target}", va="center", fontsize=9)
    ax.set_xlabel("ratio (log scale); black mark: target; green: met, red: missed;\n"
                  "without a target, blue: better than parity, orange: worse")
    ax.grid(axis="x", which="major", alpha=0.25)


def draw_values(ax, results):
    """Figures that may be zero, on a linear axis from zero."""
    rows = range(len(results))
    values = [r["value"] for r in results]
    targets = [r["target"] for r in results]
    ax.barh(rows, values, height=0.6, color=[colour(r) for r in results])
    ax.scatter(targets, rows, marker="|", s=500, linewidths=2.5, color="black", zorder=3)
    high = max(values + targets) * 1.6
    ax.set_xlim(0, high)
    for row, r in zip(rows, results):
        ax.text(max(r["value"], r["target"]) + high * 0.02, row,
                f"{r['value']:.3g} (target {sign(r)} {r['target']:g})", va="center", fontsize=9)
    ax.set_xlabel("value; black mark: target; green: met, red: missed")
    ax.grid(axis="x", alpha=0.25)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results", help="JSON results file")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--title", default="pyvexle benchmarks: ratios against targets")
    args = parser.parse_args()
    try:
        results = read_results(args.results)
    except (OSError, ValueError) as error:
        sys.exit(f"chart.py: {error}")
    draw(results, args.out, args.title)


if __name__ == "__main__":
    main()
