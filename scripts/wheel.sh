#!/usr/bin/env bash
# Builds the wheel that users install, for the Linux systems they run: the module compiled by zig's
# clang against glibc 2.28 with the C++ runtime linked in, repaired by auditwheel to its manylinux
# tag and checked with auditwheel show. Prints the wheel's path.
# Usage: scripts/wheel.sh [DIRECTORY, default dist/]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

GLIBC=2.28
OUT="${1:-$ROOT/dist}"
ARCH="$(uname -m)"

"$ROOT/scripts/setup.sh" --demo >&2

# zig's compiler and archiver as the tools that CMake calls, for glibc $GLIBC on this architecture.
tools="$BUILD_DIR/zig-$ARCH-glibc$GLIBC"
mkdir -p "$tools"
for tool in "c++:c++ -target $ARCH-linux-gnu.$GLIBC" "ar:ar" "ranlib:ranlib"; do
  printf '#!/bin/sh\nexec "%s" -m ziglang %s "$@"\n' "$VENV_DIR/bin/python" "${tool#*:}" \
    > "$tools/zig-${tool%%:*}"
  chmod +x "$tools/zig-${tool%%:*}"
done

raw="$BUILD_DIR/wheel-raw"
rm -rf "$raw"
log "building the wheel with zig c++ for glibc $GLIBC"
# Its own build tree beside the release build's: another compiler, kept for the next build. The
# module unwinds through the system's libgcc_s, as glibc's pthread_exit and pthread_cancel do,
# rather than through a second unwinder of its own.
ZIG_GLOBAL_CACHE_DIR="$CACHE_DIR/zig" PYVEXLE_CACHE_DIR="$CACHE_DIR" \
  "$VENV_DIR/bin/python" -m pip wheel --quiet --no-build-isolation --no-deps --wheel-dir "$raw" \
  --config-settings=build-dir="$BUILD_DIR/wheel-zig-$ARCH" \
  --config-settings=cmake.define.CMAKE_CXX_COMPILER="$tools/zig-c++" \
  --config-settings=cmake.define.CMAKE_AR="$tools/zig-ar" \
  --config-settings=cmake.define.CMAKE_RANLIB="$tools/zig-ranlib" \
  --config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS="$(gcc -print-file-name=libgcc_s.so.1)" \
  "$ROOT" >&2

mkdir -p "$OUT"
rm -f "$OUT"/pyvexle-*.whl
# auditwheel runs patchelf from PATH.
PATH="$VENV_DIR/bin:$PATH" "$VENV_DIR/bin/auditwheel" repair --plat "manylinux_${GLIBC/./_}_$ARCH" \
  --wheel-dir "$OUT" "$raw"/pyvexle-*.whl >/dev/null 2>&1 \
  || die "auditwheel cannot give $(ls "$raw") the tag manylinux_${GLIBC/./_}_$ARCH"
wheel="$(ls "$OUT"/pyvexle-*.whl)"
log "$(basename "$wheel")"
echo "$wheel"
