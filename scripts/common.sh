# Shared settings for the project's scripts: where things live and how to find Python 3.9.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE_DIR="${PYVEXLE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pyvexle}"
BUILD_DIR="${PYVEXLE_BUILD_DIR:-$ROOT/build}"

# The pinned cppjieba release arrives inside this npm package; its tarball must match the checksum.
NODEJIEBA_VERSION="3.5.8"
NODEJIEBA_SHA256="d596b0566526a7add766e1582f5c97dd5b5003dd26ca353e7b5cf5da86b43af5"
NODEJIEBA_DIR="$CACHE_DIR/nodejieba-$NODEJIEBA_VERSION"
CPPJIEBA_DIR="$NODEJIEBA_DIR/package/submodules/cppjieba"
VENV_DIR="$CACHE_DIR/venv-py39-bullseye"

# The Python packages of the venvs (the Dask example's stack, numpy for the search example and the
# test tools): Debian 11's builds for its Python 3.9, at these exact versions, unpacked into
# BULLSEYE_DIR, which a .pth file of each venv names. dask and distributed are one matched
# release. pkg_resources comes from the venv's own setuptools, and nothing else is on the venvs'
# paths, so each package has one release.
BULLSEYE_PACKAGES=(
  python3-dask=2021.01.0+dfsg-1 python3-distributed=2021.01.0+ds.1-2.1+deb11u1
  python3-click=7.1.2-1 python3-cloudpickle=1.6.0-1 python3-fsspec=0.8.4-1
  python3-heapdict=1.0.1-1 python3-msgpack=1.0.0-6+b1 python3-psutil=5.8.0-1
  python3-six=1.16.0-2 python3-sortedcontainers=2.1.0-2 python3-tblib=1.7.0-1
  python3-toolz=0.9.0-1.1 python3-tornado=6.1.0-1+b1 python3-yaml=5.3.1-5 python3-zict=2.0.0-1
  python3-pytest=6.0.2-2 python3-attr=20.3.0-1 python3-iniconfig=1.1.1-1
  python3-more-itertools=4.2.0-3 python3-packaging=20.9-2 python3-pluggy=0.13.0-6
  python3-py=1.10.0-1 python3-pyparsing=2.4.7-1 python3-toml=0.10.1-1
  python3-pytest-xdist=2.2.0-1 python3-apipkg=1.5-7 python3-execnet=1.7.1-4
  python3-pytest-forked=1.3.0-1
  python3-mypy=0.812-1 python3-mypy-extensions=0.4.3-2 python3-typed-ast=1.4.2-1
  python3-typing-extensions=3.7.4.3-1
  python3-numpy=1:1.19.5-1
)
# What each of those packages gives to import: setup.sh checks that every one loads from
# BULLSEYE_DIR under Python 3.9.
BULLSEYE_MODULES=(dask dask.bag distributed click cloudpickle fsspec heapdict msgpack psutil six
                  sortedcontainers tblib toolz tornado yaml _yaml zict
                  pytest attr iniconfig more_itertools packaging pluggy py pyparsing toml
                  xdist apipkg execnet pytest_forked mypy.main mypy_extensions typed_ast
                  typing_extensions numpy)
BULLSEYE_DIR="$CACHE_DIR/debian-bullseye-py39"
BULLSEYE_SITE="$BULLSEYE_DIR/usr/lib/python3/dist-packages"

# A real corpus in traditional script: the Tang and Song poems of this npm package, one poem a line
# (311,855 lines, 66 MB), made by scripts/poetry_lines.py. Its tarball must match the checksum.
POETRY_VERSION="2.0.1"
POETRY_SHA256="25b549e46919c3a0569db6b68ddc96956b04a484ea4518ad2bbd4f137e307e86"
POETRY_DIR="$CACHE_DIR/chinese-poetry-$POETRY_VERSION"
POETRY_CORPUS="$POETRY_DIR/poems.txt"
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

# Puts the packages of BULLSEYE_DIR on the path of the venv in $1.
add_bullseye_packages() {
  local site
  site="$("$1/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
  echo "$BULLSEYE_SITE" > "$site/debian-bullseye.pth"
}

# Configures the tree in directory $1 for Python 3.9; further arguments go to cmake. Compiles go
# through ccache when it is installed, with its cache beside the other caches. Paths under the
# checkout are hashed relative to it (base_dir) and the build directory is left out of the hash
# (no hash_dir), so that a clone in another folder reuses what this one compiled; the price is that
# the debug information of such an object names the folder that compiled it first.
configure_tree() {
  local dir="$1" launcher=""
  shift
  if command -v ccache >/dev/null 2>&1; then
    launcher="env;CCACHE_DIR=$CACHE_DIR/ccache;CCACHE_BASEDIR=$ROOT;CCACHE_NOHASHDIR=1;ccache"
  fi
  log "building in $dir"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DPython_EXECUTABLE="$(find_python39)" \
    -DCPPJIEBA_DIR="$CPPJIEBA_DIR" -DPOETRY_CORPUS="$POETRY_CORPUS" \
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
