"""Writes the lock file of a pip installation report: each release that pip chose, pinned, with the
SHA-256 of every file of that release on the package index (its wheels for every platform and its
source archive), as pip's hash-checking mode reads them.

Usage: write_lock.py REPORT.json LOCK.txt SOURCE.in INSTALLER
(SOURCE.in and INSTALLER, who installs the lock, are named in its header)"""
import html.parser
import json
import os
import re
import sys
import urllib.request


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


class Links(html.parser.HTMLParser):
    """The file links of a page of the simple repository API (PEP 503)."""

    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs.extend(value for key, value in attrs if key == "href")


def release_of(filename):
    """(project, version) of a wheel or source archive's file name, or None."""
    if filename.endswith(".whl"):
        parts = filename[:-4].split("-")
        return (canonical(parts[0]), parts[1]) if len(parts) >= 5 else None
    for suffix in (".tar.gz", ".zip"):
        if filename.endswith(suffix):
            project, _, version = filename[:-len(suffix)].rpartition("-")
            return canonical(project), version
    return None


def index_hashes(index_url, name, version):
    """The SHA-256 of every file of name==version that the index lists."""
    with urllib.request.urlopen(f"{index_url.rstrip('/')}/{canonical(name)}/", timeout=120) as page:
        links = Links()
        links.feed(page.read().decode("utf-8"))
    found = set()
    for href in links.hrefs:
        url, _, fragment = href.partition("#")
        filename = urllib.request.unquote(url.rsplit("/", 1)[-1])
        if release_of(filename) == (canonical(name), version) and fragment.startswith("sha256="):
            found.add(fragment[len("sha256="):])
    return found


def main():
    report_path, lock_path, source, installer = sys.argv[1:]
    with open(report_path, encoding="utf-8") as file:
        report = json.load(file)
    index_url = os.environ.get("PIP_INDEX_URL", "https://pypi.org/simple")
    entries = []
    for item in report["install"]:
        name, version = item["metadata"]["name"], item["metadata"]["version"]
        chosen = item["download_info"]["archive_info"]["hashes"]["sha256"]
        hashes = index_hashes(index_url, name, version) | {chosen}
        entries.append((canonical(name), version, sorted(hashes)))
    lines = [f"# The exact releases of {source} for CPython 3.9, written by scripts/lock.sh:",
             f"# do not edit by hand. {installer} installs them with pip --require-hashes."]
    for name, version, hashes in sorted(entries):
        lines.append(f"{name}=={version} \\")
        lines.extend(f"    --hash=sha256:{digest}" + (" \\" if i < len(hashes) - 1 else "")
                     for i, digest in enumerate(hashes))
    with open(lock_path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
