#!/usr/bin/env bash
# Sets up and builds what is missing, installs the peers that the benchmarks compare against, then
# runs every benchmark and prints one table of figures and ratios.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Python jieba and scikit-learn (with numpy) run under the system's Python 3.
BENCH_APT_PACKAGES=(python3-jieba python3-sklearn python3-numpy)

"$ROOT/scripts/setup.sh"
install_debian_packages "${BENCH_APT_PACKAGES[@]}"

"$VENV_DIR/bin/python" "$ROOT/bench/run.py" --build-dir "$BUILD_DIR" --cppjieba-dir "$CPPJIEBA_DIR" \
  --venv-python "$VENV_DIR/bin/python" "$@"
