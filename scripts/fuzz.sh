#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour sanitizers
# in their own build directory, then runs each for a bounded time on a scratch copy of its seed
# corpus. Exits non-zero on a finding; the crashing input is kept in the build directory.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET="${1:-60}"
[[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || die "seconds must be a whole number, got '$SECONDS_PER_TARGET'"
FUZZ_BUILD_DIR="${PYVEXLE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
TARGETS=(json_load_fuzz bm25_load_fuzz bm25_round_trip_fuzz model_layout_fuzz)

# Installs clang and the rest of the tool chain if missing, and fetches cppjieba, which the
# project's configuration needs even though the fuzz targets do not use it.
"$ROOT/scripts/setup.sh"
py="$(find_python39)"

log "building fuzz targets in $FUZZ_BUILD_DIR"
cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPYVEXLE_LIBFUZZER=ON \
  -DPython_EXECUTABLE="$py" -DCPPJIEBA_DIR="$CPPJIEBA_DIR" >/dev/null
cmake --build "$FUZZ_BUILD_DIR" -j "$(nproc)" --target "${TARGETS[@]}"

for target in "${TARGETS[@]}"; do
  corpus="$ROOT/fuzz/corpus/${target%_fuzz}"
  scratch="$FUZZ_BUILD_DIR/corpus/$target"
  artifacts="$FUZZ_BUILD_DIR/artifacts/$target/"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  cp "$corpus"/* "$scratch"/
  log "fuzzing $target for ${SECONDS_PER_TARGET}s (findings go to $artifacts)"
  # The parser's error lines go to a buffer inside the target, so the log stays readable.
  "$FUZZ_BUILD_DIR/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch" \
    || die "$target found a fault; the input is in $artifacts"
done
log "no findings"
