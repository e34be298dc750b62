#!/usr/bin/env bash
# Resolves requirements/dev.in for CPython 3.9 with pip and writes requirements/dev.txt: every
# release that the set-up installs, pinned, with the hashes of all its files on the index, so that
# `pip install --require-hashes` takes the same bytes on any platform that the releases support.
# Run it after changing dev.in, or to move the pins to the newest releases that support 3.9.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

py="$(find_python39)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$py" -m venv "$tmp/venv"
log "resolving requirements/dev.in under $("$py" --version)"
# A clean resolution: no configuration file or local wheel folder of this machine takes part.
PIP_CONFIG_FILE=/dev/null PIP_FIND_LINKS= "$tmp/venv/bin/python" -m pip install --quiet --dry-run \
  --ignore-installed --report "$tmp/report.json" -r "$ROOT/requirements/dev.in"
"$py" "$ROOT/scripts/write_lock.py" "$tmp/report.json" "$ROOT/requirements/dev.txt"
log "wrote $ROOT/requirements/dev.txt"
