#!/usr/bin/env bash
# Sets up and builds what is missing, installs the peers that the benchmarks compare against, then
# runs every benchmark, prints one table of figures and ratios, writes it to bench/results.md (the
# README's headline rows first) and draws the ratios that have a target as bench/results.png, the
# chart that the README shows.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Python jieba, scikit-learn (with numpy) and the chart's matplotlib run under the system's Python 3.
BENCH_APT_PACKAGES=(python3-jieba python3-sklearn python3-numpy python3-matplotlib)

"$ROOT/scripts/setup.sh"
install_debian_packages "${BENCH_APT_PACKAGES[@]}"

"$VENV_DIR/bin/python" "$ROOT/bench/run.py" --build-dir "$BUILD_DIR" --cppjieba-dir "$CPPJIEBA_DIR" \
  --venv-python "$VENV_DIR/bin/python" --poetry-corpus "$POETRY_CORPUS" "$@"
# Like the report, the README's chart is redrawn by a run of every section only.
chart="$ROOT/bench/results.png"
for arg in "$@"; do
  [[ "$arg" == --sections* ]] && chart="$BUILD_DIR/bench/results.png"
done
/usr/bin/python3 "$ROOT/bench/chart.py" "$BUILD_DIR/bench/results.json" "$chart" \
  --title "pyvexle against its peers: ratios and targets"
log "chart of the ratios with targets: $chart"
