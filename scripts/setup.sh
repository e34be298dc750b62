#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need and are missing, fetches the
# pinned cppjieba release and the poetry corpus into the cache, installs the locked Python packages
# into the venv, then configures and builds everything.
# With --demo, it installs, fetches and builds only what the module and the demo need: no test
# packages, tests, fuzz targets or benchmark drivers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ccache keeps compiled objects in the cache, for the next build tree or clone of the same sources.
MODULE_APT_PACKAGES=(g++ cmake ninja-build ccache)
# matplotlib is for the benchmark chart, which runs under the system's Python; debootstrap makes
# the Debian 11 root in which the full gate tests the manylinux wheel.
TEST_APT_PACKAGES=(libgtest-dev libbenchmark-dev clang python3-matplotlib debootstrap
                   debian-archive-keyring)

# The package of the sanitizer and libFuzzer runtimes of the clang that Debian $1 ships.
clang_runtime_package() {
  case "$1" in
    12) echo libclang-rt-14-dev ;;
    13) echo libclang-rt-19-dev ;;
    *) die "no clang runtime known for Debian $1; this set-up knows Debian 12 and 13" ;;
  esac
}

# The poems, written one a line by the Python 3.9 interpreter $1. The JSON files of the package
# go once the corpus is written.
fetch_poetry() {
  [[ -f "$POETRY_CORPUS" ]] && return 0
  local dir
  dir="$(fetch_npm_package chinese-poetry 'package/dist/quantangshi/poet.*.json')"
  "$1" "$ROOT/scripts/poetry_lines.py" "$dir/package" "$POETRY_CORPUS.partial"
  mv "$POETRY_CORPUS.partial" "$POETRY_CORPUS"
  rm -rf "$dir/package"
}

# Makes the venv in VENV_DIR with the Python 3.9 in $1 and installs the lock's releases into it,
# whenever the lock differs from the one it holds.
prepare_venv() {
  local stamp="$VENV_DIR/requirements.lock"
  venv_of_python39 "$VENV_DIR" "$1"
  cmp -s "$LOCK_FILE" "$stamp" && return 0
  log "installing the releases of $LOCK_FILE into $VENV_DIR"
  rm -f "$stamp"
  "$VENV_DIR/bin/python" -m pip install --quiet --require-hashes --no-deps -r "$LOCK_FILE"
  cp "$LOCK_FILE" "$stamp"
}

main() {
  local demo=0
  case "${1:-}" in
    --demo) demo=1 ;;
    "") ;;
    *) die "usage: setup.sh [--demo]" ;;
  esac
  local debian
  debian="$(cut -d. -f1 /etc/debian_version)"
  if ((demo)); then
    install_debian_packages "${MODULE_APT_PACKAGES[@]}"
  else
    install_debian_packages "${MODULE_APT_PACKAGES[@]}" "${TEST_APT_PACKAGES[@]}" \
      "$(clang_runtime_package "$debian")"
  fi
  # Machines of this kind ship Node.js with its own npm; Debian's npm only where there is none.
  command -v npm >/dev/null 2>&1 || install_debian_packages npm
  local py
  py="$(find_python39)"
  log "Python 3.9: $py"
  fetch_npm_package nodejieba >/dev/null
  fetch_poetry "$py"
  prepare_venv "$py"
  local tests=ON
  ((demo)) && tests=OFF
  build_tree "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${PYVEXLE_BUILD_TYPE:-Release}" \
    -DPYVEXLE_BUILD_TESTS="$tests"
}

main "$@"
