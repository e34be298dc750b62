#!/usr/bin/env bash
# Sets up and builds what is missing, then runs every test: the C++ core (GoogleTest through CTest)
# and the Python surface (pytest under Python 3.9, against the module just built).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/setup.sh"

log "C++ tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

log "Python tests"
PYVEXLE_MODULE_DIR="$BUILD_DIR" CPPJIEBA_DIR="$CPPJIEBA_DIR" \
  "$VENV_DIR/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" "$@"
