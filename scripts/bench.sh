#!/usr/bin/env bash
# Sets up and builds what is missing, installs the peers that the benchmarks compare against, then
# runs every benchmark, prints one table of figures and ratios, writes it to bench/results.md (the
# README's table first) and draws the README's rows as bench/results.png, the chart that the README
# shows.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# scikit-learn (with numpy) and the chart's matplotlib run under the system's Python 3.
BENCH_APT_PACKAGES=(python3-sklearn python3-numpy python3-matplotlib)
# The longest that one peer's install (a build from source, for some) may take.
PEER_INSTALL_SECONDS=600

# Installs each release of the bench's lock into its venv on its own, whenever the lock differs
# from the one it holds: a peer that does not build for CPython 3.9 here leaves the others
# installed, and the first line of its error in install-errors/NAME.txt, which the bench reports.
prepare_bench_venv() {
  local stamp="$BENCH_VENV_DIR/requirements.lock" errors="$BENCH_VENV_DIR/install-errors"
  venv_of_python39 "$BENCH_VENV_DIR" "$(find_python39)"
  cmp -s "$BENCH_LOCK_FILE" "$stamp" && return 0
  log "installing the releases of $BENCH_LOCK_FILE into $BENCH_VENV_DIR, one at a time"
  rm -rf "$stamp" "$errors"
  mkdir -p "$errors"
  local tmp release
  tmp="$(mktemp -d)"
  # One release is its pin line and the hash lines that continue it.
  awk -v dir="$tmp" '/^[^ #]/ { n++ } n && !/^#/ { print > (dir "/" n ".txt") }' "$BENCH_LOCK_FILE"
  for release in "$tmp"/*.txt; do
    local name
    name="$(sed -n '1s/==.*//p' "$release")"
    if ! timeout "$PEER_INSTALL_SECONDS" "$BENCH_VENV_DIR/bin/python" -m pip install --quiet \
        --require-hashes --no-deps -r "$release" >"$tmp/out.log" 2>&1; then
      # The compiler's first error says more than pip's summary of it.
      { grep -m 1 ': error: ' "$tmp/out.log" || grep -m 1 -i 'error' "$tmp/out.log" \
          || echo "no error printed; timed out after ${PEER_INSTALL_SECONDS} s?"; } \
        | sed 's/^[[:space:]]*//' >"$errors/$name.txt"
      log "$name did not install: $(cat "$errors/$name.txt")"
    fi
  done
  rm -rf "$tmp"
  cp "$BENCH_LOCK_FILE" "$stamp"
}

"$ROOT/scripts/setup.sh"
install_debian_packages "${BENCH_APT_PACKAGES[@]}"
prepare_bench_venv

"$VENV_DIR/bin/python" "$ROOT/bench/run.py" --build-dir "$BUILD_DIR" --cppjieba-dir "$CPPJIEBA_DIR" \
  --venv-python "$VENV_DIR/bin/python" --bench-venv "$BENCH_VENV_DIR" \
  --poetry-corpus "$POETRY_CORPUS" "$@"
# Like the report, the README's chart is redrawn by a run of every section only.
chart="$ROOT/bench/results.png"
for arg in "$@"; do
  [[ "$arg" == --sections* ]] && chart="$BUILD_DIR/bench/results.png"
done
# The chart says when and where its figures were measured, as the report does.
cpu_model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
cpus="$(taskset -cp $$ | sed 's/.*: //')"
/usr/bin/python3 "$ROOT/bench/chart.py" "$BUILD_DIR/bench/results.json" "$chart" \
  --title "pyvexle ÷ the best peer, per row of the README's table: $(date +%Y-%m-%d), $(hostname), $cpu_model, CPUs $cpus"
log "chart of the README's rows: $chart"
