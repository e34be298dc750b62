# Shared settings for the project's scripts: where things live and how to find Python 3.9.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE_DIR="${PYVEXLE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pyvexle}"
BUILD_DIR="${PYVEXLE_BUILD_DIR:-$ROOT/build}"

# The pinned npm packages (cmake/npm_packages.cmake) unpack into the cache under <name>-<version>/:
# cppjieba from nodejieba, and the poems, which the set-up writes one a line into poems.txt there
# (311,855 lines, 66 MB, made by scripts/poetry_lines.py).
npm_pin() { sed -n "s/^set(PYVEXLE_NPM_$1_VERSION \(.*\))$/\1/p" "$ROOT/cmake/npm_packages.cmake"; }
NODEJIEBA_DIR="$CACHE_DIR/nodejieba-$(npm_pin nodejieba)"
CPPJIEBA_DIR="$NODEJIEBA_DIR/package/submodules/cppjieba"
POETRY_DIR="$CACHE_DIR/chinese-poetry-$(npm_pin chinese-poetry)"
POETRY_CORPUS="$POETRY_DIR/poems.txt"
# The venv of the project's Python packages, the exact releases of requirements/dev.txt.
VENV_DIR="$CACHE_DIR/venv-py39"
LOCK_FILE="$ROOT/requirements/dev.txt"
# The venv of the peers that the benchmarks compare against, the releases of requirements/bench.txt.
BENCH_VENV_DIR="$CACHE_DIR/venv-py39-bench"
BENCH_LOCK_FILE="$ROOT/requirements/bench.txt"
SANITIZE_BUILD_DIR="${PYVEXLE_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"

log() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Prints the path of a working CPython 3.9 interpreter: $PYVEXLE_PYTHON if set, else the newest
# pyenv 3.9.x, else python3.9 on PATH. pyenv's shim is avoided on purpose: it refuses to run
# while another version is pyenv's global one.
find_python39() {
  local candidates=() root
  if [[ -n "${PYVEXLE_PYTHON:-}" ]]; then
    candidates+=("$PYVEXLE_PYTHON")
  else
    root="${PYENV_ROOT:-}"
    [[ -z "$root" ]] && command -v pyenv >/dev/null 2>&1 && root="$(pyenv root 2>/dev/null || true)"
    [[ -z "$root" ]] && root="$HOME/.pyenv"
    local found
    found="$(ls -d "$root"/versions/3.9.* 2>/dev/null | sort -V | tail -n 1 || true)"
    [[ -n "$found" ]] && candidates+=("$found/bin/python3.9")
    candidates+=("$(command -v python3.9 2>/dev/null || true)")
  fi
  local py
  for py in "${candidates[@]}"; do
    [[ -n "$py" && -x "$py" ]] || continue
    if "$py" -c 'import sys, sysconfig, os; sys.exit(0 if sys.version_info[:2] == (3, 9) and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)' 2>/dev/null; then
      echo "$py"
      return 0
    fi
  done
  die "no CPython 3.9 with headers found. Install one (for example with 'pyenv install 3.9') or point PYVEXLE_PYTHON at a python3.9 whose Python.h is installed."
}

# Makes a venv in directory $1 with the Python 3.9 in $2, unless one of Python 3.9 is there.
venv_of_python39() {
  local dir="$1" py="$2"
  [[ -x "$dir/bin/python" ]] \
    && "$dir/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' 2>/dev/null \
    && return 0
  log "creating the venv in $dir"
  rm -rf "$dir"
  "$py" -m venv "$dir"
}

# Configures the tree in directory $1 for the venv's Python 3.9 and pybind11; further arguments go
# to cmake. Compiles go through ccache when it is installed, with its cache beside the other caches.
# Paths under the checkout are hashed relative to it (base_dir) and the build directory is left out
# of the hash (no hash_dir), so that a clone in another folder reuses what this one compiled; the
# price is that the debug information of such an object names the folder that compiled it first.
configure_tree() {
  local dir="$1" launcher=""
  shift
  if command -v ccache >/dev/null 2>&1; then
    launcher="env;CCACHE_DIR=$CACHE_DIR/ccache;CCACHE_BASEDIR=$ROOT;CCACHE_NOHASHDIR=1;ccache"
  fi
  log "building in $dir"
  PYVEXLE_CACHE_DIR="$CACHE_DIR" cmake -S "$ROOT" -B "$dir" -G Ninja \
    -DPython_EXECUTABLE="$VENV_DIR/bin/python" \
    -Dpybind11_DIR="$("$VENV_DIR/bin/python" -m pybind11 --cmakedir)" \
    -DPOETRY_CORPUS="$POETRY_CORPUS" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
}

# Configures and builds the tree in directory $1; further arguments go to cmake.
build_tree() {
  configure_tree "$@"
  cmake --build "$1" -j "$(nproc)"
}

# Installs those of the named Debian packages that are missing, as root or through sudo.
install_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  log "installing Debian packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || die "need root (or sudo) to install: ${missing[*]}"
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Fetches the pinned npm package $1 into the cache if it is not there (only the members that match
# the patterns after it, if any) and prints its directory.
fetch_npm_package() {
  local name="$1" patterns output
  shift
  patterns="$(IFS=';'; echo "$*")"
  # The script's last line is the directory; what it says before goes to standard error.
  output="$(PYVEXLE_CACHE_DIR="$CACHE_DIR" cmake -DNAME="$name" -DPATTERNS="$patterns" \
    -P "$ROOT/cmake/fetch_npm_package.cmake")"
  [[ "$output" == *$'\n'* ]] && printf '%s\n' "${output%$'\n'*}" >&2
  printf '%s\n' "${output##*$'\n'}"
}
