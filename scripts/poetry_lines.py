"""Writes the Tang and Song poems of an unpacked chinese-poetry package as one poem a line: the
title, a space, then the poem's lines run together (they end in their own punctuation).

Usage: poetry_lines.py PACKAGE_DIR OUTPUT
The files are read in a fixed order (Tang before Song, then by their number), so that the same
package always gives the same corpus."""
import json
import re
import sys
from pathlib import Path


def _order(path):
    dynasty, number = re.fullmatch(r"poet\.(tang|song)\.(\d+)\.json", path.name).groups()
    return (dynasty != "tang", int(number))


def _clean(text):
    # A line end inside a field would split a poem over two documents.
    return " ".join(text.split())


def main(package_dir, output):
    files = sorted(Path(package_dir, "dist", "quantangshi").glob("poet.*.json"), key=_order)
    if not files:
        sys.exit(f"no poet.*.json under {package_dir}/dist/quantangshi")
    partial = Path(output + ".partial")
    with open(partial, "w", encoding="utf-8", newline="\n") as out:
        for path in files:
            for poem in json.loads(path.read_text(encoding="utf-8")):
                body = "".join(_clean(line) for line in poem.get("paragraphs") or [])
                out.write(f"{_clean(poem.get('title') or '')} {body}".strip() + "\n")
    partial.replace(output)


if __name__ == "__main__":
    main(*sys.argv[1:])
