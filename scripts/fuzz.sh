#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour sanitizers
# in their own build directory, then runs each for a bounded time on a scratch copy of its seed
# corpus, as many at a time as there are CPUs. Exits non-zero on a finding; the crashing input is
# kept in the build directory.
# The targets are the files fuzz/*_fuzz.cc (each one a pyvexle_fuzz_target in CMakeLists.txt), and
# the seed corpus of foo_fuzz is fuzz/corpus/foo.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET="${1:-60}"
[[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || die "seconds must be a whole number, got '$SECONDS_PER_TARGET'"
FUZZ_BUILD_DIR="${PYVEXLE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
TARGETS=()
for source in "$ROOT"/fuzz/*_fuzz.cc; do
  TARGETS+=("$(basename "$source" .cc)")
done

# Installs clang and the rest of the tool chain if missing, and fetches cppjieba, which the
# project's configuration needs.
"$ROOT/scripts/setup.sh"

configure_tree "$FUZZ_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPYVEXLE_LIBFUZZER=ON
cmake --build "$FUZZ_BUILD_DIR" -j "$(nproc)" --target "${TARGETS[@]}"

# Runs target $1 with its output in its log file; fails on a finding.
fuzz_target() {
  local target="$1"
  local scratch="$FUZZ_BUILD_DIR/corpus/$target" artifacts="$FUZZ_BUILD_DIR/artifacts/$target/"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  cp "$ROOT/fuzz/corpus/${target%_fuzz}"/* "$scratch"/
  # The parser's error lines go to a buffer inside the target, so the log stays readable.
  "$FUZZ_BUILD_DIR/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch" \
    >"$FUZZ_BUILD_DIR/$target.log" 2>&1
}

# Each target runs alone on a CPU, so running them side by side fuzzes as long as one after another.
failed=()
for ((first = 0; first < ${#TARGETS[@]}; first += $(nproc))); do
  batch=("${TARGETS[@]:first:$(nproc)}")
  pids=()
  for target in "${batch[@]}"; do
    log "fuzzing $target for ${SECONDS_PER_TARGET}s (log: $FUZZ_BUILD_DIR/$target.log)"
    fuzz_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    target="${batch[i]}"
    if wait "${pids[i]}"; then
      grep '^Done' "$FUZZ_BUILD_DIR/$target.log" | sed "s/^/$target: /" >&2 || true
    else
      tail -n 60 "$FUZZ_BUILD_DIR/$target.log" >&2
      log "$target found a fault; the input is in $FUZZ_BUILD_DIR/artifacts/$target/"
      failed+=("$target")
    fi
  done
done
((${#failed[@]} == 0)) || die "findings in: ${failed[*]}"
log "no findings"
