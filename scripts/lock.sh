#!/usr/bin/env bash
# Resolves requirements/NAME.in for CPython 3.9 with pip and writes requirements/NAME.txt: every
# release that it installs, pinned, with the hashes of all its files on the index, so that
# `pip install --require-hashes` takes the same bytes on any platform that the releases support.
# NAME is dev (the default: the project's venv) or bench (the peers that the benchmarks compare
# against, in a venv of their own). Run it after changing the .in file, or to move the pins to the
# newest releases that support 3.9.
#
# Each requirement of bench.in is first resolved alone: one that does not resolve is left out of
# the lock with a message, so that the others are still locked, and bench.in should then name it in
# a comment only. The lock holds what resolves; whether a peer builds is the bench's to report.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

name="${1:-dev}"
case "$name" in
  dev) installer="The set-up" ;;
  bench) installer="The bench" ;;
  *) die "usage: lock.sh [dev|bench]" ;;
esac
source_file="$ROOT/requirements/$name.in"
lock_file="$ROOT/requirements/$name.txt"

py="$(find_python39)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$py" -m venv "$tmp/venv"

# A clean resolution: no configuration file or local wheel folder of this machine takes part.
resolve() {
  local report="$1"
  shift
  PIP_CONFIG_FILE=/dev/null PIP_FIND_LINKS= "$tmp/venv/bin/python" -m pip install --quiet \
    --dry-run --ignore-installed --report "$report" "$@"
}

requirements=(-r "$source_file")
if [[ "$name" == bench ]]; then
  requirements=()
  while read -r requirement; do
    if resolve "$tmp/alone.json" "$requirement" 2>"$tmp/error.txt"; then
      requirements+=("$requirement")
    else
      log "left out of the lock, it does not resolve for CPython 3.9: $requirement: $(grep -m 1 -i error "$tmp/error.txt" || head -n 1 "$tmp/error.txt")"
    fi
  done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$source_file")
  [[ ${#requirements[@]} -gt 0 ]] || die "nothing of $source_file resolves"
fi
log "resolving requirements/$name.in under $("$py" --version)"
resolve "$tmp/report.json" "${requirements[@]}"
"$py" "$ROOT/scripts/write_lock.py" "$tmp/report.json" "$lock_file" "requirements/$name.in" \
  "$installer"
log "wrote $lock_file"
