#!/usr/bin/env bash
# Sets up and builds what the module needs and is missing, then runs the search demo on
# cppjieba's test novel.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/setup.sh" --module-only

PYTHONPATH="$BUILD_DIR" "$(find_python39)" "$ROOT/examples/search_demo.py" \
  --dict-dir "$CPPJIEBA_DIR/dict" --corpus "$CPPJIEBA_DIR/test/testdata/weicheng.utf8" "$@"
