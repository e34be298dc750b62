#!/usr/bin/env bash
# Sets up and builds what is missing, then runs every test on the release build: the C++ core
# (GoogleTest through CTest, with the replay of each fuzz target's saved inputs) and the Python
# surface (pytest under Python 3.9, against the module just built), each spread over the CPUs.
# With --full, the gate that CI runs, it goes on with the C++ and Python tests of a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, a bounded libFuzzer run of each fuzz target
# (PYVEXLE_FUZZ_SECONDS, default 60), and last the Python tests on the manylinux wheel, installed
# into a new venv here and into one inside a Debian 11 root.
# Other arguments are passed on to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Runs the C++ tests of the build in $1 with the environment given after it.
run_cpp_tests() {
  local dir="$1"
  shift
  log "C++ tests ($dir)"
  env "$@" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

# Runs the Python tests against the module of the build in $1, and the jobs' package of the source
# tree (python/), with the environment given after it.
run_python_tests() {
  local dir="$1"
  shift
  log "Python tests ($dir)"
  env "$@" PYVEXLE_MODULE_DIR="$dir" CPPJIEBA_DIR="$CPPJIEBA_DIR" \
    PYTHONPATH="$ROOT/python${PYTHONPATH:+:$PYTHONPATH}" \
    "$VENV_DIR/bin/python" -m pytest "${PYTEST_ARGS[@]}"
}

# Builds the manylinux wheel (scripts/wheel.sh), installs it into a new venv beside the lock's
# releases and runs the Python tests there, against the installed module and dictionaries and
# checking the wheel itself; then the same inside a Debian 11 root (glibc 2.31).
run_installed_tests() {
  local dir="$BUILD_DIR/installed" wheel
  rm -rf "$dir"
  wheel="$("$ROOT/scripts/wheel.sh" "$dir/dist")"
  log "installing $(basename "$wheel") into a new venv in $dir/venv"
  "$(find_python39)" -m venv "$dir/venv"
  "$dir/venv/bin/python" -m pip install --quiet --require-hashes --no-deps -r "$LOCK_FILE"
  "$dir/venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
  log "Python tests (installed in $dir/venv)"
  (cd "$dir" && env -u PYVEXLE_MODULE_DIR -u CPPJIEBA_DIR PYVEXLE_WHEEL="$wheel" \
    PYVEXLE_CACHE_DIR="$CACHE_DIR" "$dir/venv/bin/python" -m pytest "${PYTEST_ARGS[@]}")
  "$ROOT/scripts/old_glibc_tests.sh" "$wheel" "${PYTEST_ARGS[@]/#$ROOT//mnt/pyvexle}"
}

# One pytest worker a CPU, each taking the tests of a module (or of a class) together, so that a
# module's costly fixtures are made once. The command line's arguments come after these, so "-n 0"
# runs the tests in one process.
FULL=0
PYTEST_ARGS=(-q -p no:cacheprovider -n "$(nproc)" --dist loadscope "$ROOT/tests/python")
for arg in "$@"; do
  if [[ "$arg" == --full ]]; then FULL=1; else PYTEST_ARGS+=("$arg"); fi
done

"$ROOT/scripts/setup.sh"
run_cpp_tests "$BUILD_DIR"
run_python_tests "$BUILD_DIR"
((FULL)) || exit 0

build_tree "$SANITIZE_BUILD_DIR" -DPYVEXLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1
asan="abort_on_error=1:detect_stack_use_after_return=1"
ubsan="print_stacktrace=1:halt_on_error=1"
run_cpp_tests "$SANITIZE_BUILD_DIR" "ASAN_OPTIONS=$asan:detect_leaks=1" "UBSAN_OPTIONS=$ubsan"
# The interpreter is not instrumented, so the runtime is preloaded into it, with the C++ runtime
# whose exceptions it intercepts. Leaks are left to the C++ tests: the interpreter keeps much of
# what it allocates until the process ends.
run_python_tests "$SANITIZE_BUILD_DIR" "ASAN_OPTIONS=$asan:detect_leaks=0" "UBSAN_OPTIONS=$ubsan" \
  "LD_PRELOAD=$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"

# A bounded run of each libFuzzer target on top of the replayed corpora.
"$ROOT/scripts/fuzz.sh" "${PYVEXLE_FUZZ_SECONDS:-60}"

run_installed_tests
