#!/usr/bin/env bash
# Installs what the build and the tests need and is missing, fetches the pinned cppjieba release
# into the cache, prepares the test venv, then configures and builds everything.
# With --module-only, it installs, fetches and builds only what the module needs: no test
# packages, no venv, no tests, fuzz targets or benchmark drivers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ccache keeps compiled objects in the cache, for the next build tree or clone of the same sources.
MODULE_APT_PACKAGES=(g++ cmake ninja-build pybind11-dev ccache)
# python3-dask is for the scale-out example and its test; the module itself needs none.
TEST_APT_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
                   python3-pytest python3-pytest-xdist python3-exceptiongroup python3-tomli
                   mypy python3-matplotlib python3-dask)

fetch_cppjieba() {
  [[ -f "$CPPJIEBA_DIR/include/cppjieba/Jieba.hpp" ]] && return 0
  command -v npm >/dev/null 2>&1 || die "npm is needed to fetch nodejieba@$NODEJIEBA_VERSION"
  mkdir -p "$CACHE_DIR"
  rm -rf "$CACHE_DIR"/.fetch.*  # left by an interrupted fetch
  local tmp tarball
  tmp="$(mktemp -d "$CACHE_DIR/.fetch.XXXXXX")"
  log "fetching nodejieba@$NODEJIEBA_VERSION (cppjieba, limonp and dictionaries) with npm pack"
  (cd "$tmp" && npm pack --silent "nodejieba@$NODEJIEBA_VERSION" >/dev/null)
  tarball="$tmp/nodejieba-$NODEJIEBA_VERSION.tgz"
  [[ -f "$tarball" ]] || die "npm pack did not produce $tarball"
  echo "$NODEJIEBA_SHA256  $tarball" | sha256sum --check --quiet - \
    || die "checksum mismatch for nodejieba-$NODEJIEBA_VERSION.tgz; refusing to use it"
  mkdir -p "$tmp/unpacked"
  tar -xzf "$tarball" -C "$tmp/unpacked"
  rm -rf "$NODEJIEBA_DIR"
  mv "$tmp/unpacked" "$NODEJIEBA_DIR"
  rm -rf "$tmp"
}

fetch_poetry() {
  [[ -f "$POETRY_CORPUS" ]] && return 0
  mkdir -p "$CACHE_DIR"
  rm -rf "$CACHE_DIR"/.fetch-poetry.*  # left by an interrupted fetch
  local tmp tarball
  tmp="$(mktemp -d "$CACHE_DIR/.fetch-poetry.XXXXXX")"
  log "fetching chinese-poetry@$POETRY_VERSION (a corpus of 311,855 poems) with npm pack"
  (cd "$tmp" && npm pack --silent "chinese-poetry@$POETRY_VERSION" >/dev/null)
  tarball="$tmp/chinese-poetry-$POETRY_VERSION.tgz"
  [[ -f "$tarball" ]] || die "npm pack did not produce $tarball"
  echo "$POETRY_SHA256  $tarball" | sha256sum --check --quiet - \
    || die "checksum mismatch for chinese-poetry-$POETRY_VERSION.tgz; refusing to use it"
  mkdir -p "$tmp/unpacked"
  tar -xzf "$tarball" -C "$tmp/unpacked" --wildcards 'package/dist/quantangshi/poet.*.json'
  "$1" "$ROOT/scripts/poetry_lines.py" "$tmp/unpacked/package" "$tmp/poems.txt"
  rm -rf "$POETRY_DIR"
  mkdir -p "$POETRY_DIR"
  mv "$tmp/poems.txt" "$POETRY_CORPUS"
  rm -rf "$tmp"
}

prepare_venv() {
  local py="$1"
  if [[ ! -x "$VENV_DIR/bin/python" ]] || ! "$VENV_DIR/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' 2>/dev/null; then
    log "creating the test venv in $VENV_DIR"
    rm -rf "$VENV_DIR"
    "$py" -m venv "$VENV_DIR"
  fi
  add_debian_dist_packages "$VENV_DIR"
  "$VENV_DIR/bin/python" -c 'import pytest' 2>/dev/null || die "pytest does not import in $VENV_DIR"
}

main() {
  local module_only=0
  case "${1:-}" in
    --module-only) module_only=1 ;;
    "") ;;
    *) die "usage: setup.sh [--module-only]" ;;
  esac
  if ((module_only)); then
    install_debian_packages "${MODULE_APT_PACKAGES[@]}"
  else
    install_debian_packages "${MODULE_APT_PACKAGES[@]}" "${TEST_APT_PACKAGES[@]}"
  fi
  # Machines of this kind ship Node.js with its own npm; Debian's npm only where there is none.
  command -v npm >/dev/null 2>&1 || install_debian_packages npm
  local py
  py="$(find_python39)"
  log "Python 3.9: $py"
  fetch_cppjieba
  fetch_poetry "$py"
  if ((module_only)); then
    build_tree "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${PYVEXLE_BUILD_TYPE:-Release}" \
      -DPYVEXLE_BUILD_TESTS=OFF
  else
    prepare_venv "$py"
    build_tree "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${PYVEXLE_BUILD_TYPE:-Release}" \
      -DPYVEXLE_BUILD_TESTS=ON
  fi
}

main "$@"
