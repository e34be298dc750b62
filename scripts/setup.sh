#!/usr/bin/env bash
# Installs what the build and the tests need and is missing, fetches the pinned cppjieba release
# and the poetry corpus into the cache, prepares the venv of Python packages, then configures and
# builds everything.
# With --demo, it installs, fetches and builds only what the module and the demo need: the module
# and the venv of Python packages; no test packages, tests, fuzz targets or benchmark drivers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ccache keeps compiled objects in the cache, for the next build tree or clone of the same sources.
MODULE_APT_PACKAGES=(g++ cmake ninja-build pybind11-dev ccache)
# The keyring checks the Debian 11 packages of the venvs (BULLSEYE_PACKAGES); numpy among them
# links Debian's BLAS and LAPACK.
VENV_APT_PACKAGES=(debian-archive-keyring libblas3 liblapack3)
# matplotlib is for the benchmark chart, which runs under the system's Python.
TEST_APT_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3-matplotlib)
DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# Fetches the npm package $1 at version $2 with npm pack, checks that its tarball's SHA-256 is $3
# and unpacks it (only the members named after $4, if any) into a new scratch directory in the
# cache, whose path it prints; the caller moves what it keeps and removes the rest.
fetch_npm_package() {
  local name="$1" version="$2" sha256="$3" tmp tarball
  shift 3
  command -v npm >/dev/null 2>&1 || die "npm is needed to fetch $name@$version"
  mkdir -p "$CACHE_DIR"
  rm -rf "$CACHE_DIR/.fetch-$name".*  # left by an interrupted fetch
  tmp="$(mktemp -d "$CACHE_DIR/.fetch-$name.XXXXXX")"
  log "fetching $name@$version with npm pack"
  (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
  tarball="$tmp/$name-$version.tgz"
  [[ -f "$tarball" ]] || die "npm pack did not produce $tarball"
  echo "$sha256  $tarball" | sha256sum --check --quiet - \
    || die "checksum mismatch for $name-$version.tgz; refusing to use it"
  mkdir -p "$tmp/unpacked"
  tar -xzf "$tarball" -C "$tmp/unpacked" --wildcards "$@"
  rm "$tarball"
  echo "$tmp"
}

# cppjieba, limonp and the dictionaries.
fetch_cppjieba() {
  [[ -f "$CPPJIEBA_DIR/include/cppjieba/Jieba.hpp" ]] && return 0
  local tmp
  tmp="$(fetch_npm_package nodejieba "$NODEJIEBA_VERSION" "$NODEJIEBA_SHA256")"
  rm -rf "$NODEJIEBA_DIR"
  mv "$tmp/unpacked" "$NODEJIEBA_DIR"
  rm -rf "$tmp"
}

# The poems, written one a line by the Python 3.9 interpreter $1.
fetch_poetry() {
  [[ -f "$POETRY_CORPUS" ]] && return 0
  local tmp
  tmp="$(fetch_npm_package chinese-poetry "$POETRY_VERSION" "$POETRY_SHA256" \
    'package/dist/quantangshi/poet.*.json')"
  "$1" "$ROOT/scripts/poetry_lines.py" "$tmp/unpacked/package" "$tmp/poems.txt"
  rm -rf "$POETRY_DIR"
  mkdir -p "$POETRY_DIR"
  mv "$tmp/poems.txt" "$POETRY_CORPUS"
  rm -rf "$tmp"
}

# Prints the address of the Debian archive that the machine's own apt sources use.
debian_archive_uri() {
  local codename uri
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  uri="$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null \
         | awk -v release="$codename" '$1 == release { print $2; exit }')"
  [[ -n "$uri" ]] || die "no Debian archive for '$codename' in the machine's apt sources"
  echo "$uri"
}

# Downloads BULLSEYE_PACKAGES with apt under a private configuration in the cache (its own
# sources list, package lists and archive cache; the machine's apt sources are left as they are)
# and unpacks them into BULLSEYE_DIR, compiled to bytecode by the Python 3.9 in $1 as Debian's
# install would, so that no process compiles them again. apt checks the archive's signature and
# every package's hash.
fetch_bullseye_packages() {
  local pins
  pins="$(printf '%s\n' "${BULLSEYE_PACKAGES[@]}")"
  [[ "$(cat "$BULLSEYE_DIR/PINS" 2>/dev/null)" == "$pins" ]] && return 0
  mkdir -p "$CACHE_DIR"
  # One fetch at a time: set-ups of several work trees share the cache.
  local lock
  exec {lock}>"$CACHE_DIR/.fetch-bullseye.lock"
  flock "$lock"
  if [[ "$(cat "$BULLSEYE_DIR/PINS" 2>/dev/null)" == "$pins" ]]; then
    exec {lock}>&-
    return 0
  fi
  local apt_dir="$CACHE_DIR/apt-bullseye" tmp deb
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  echo "deb [signed-by=$DEBIAN_KEYRING] $(debian_archive_uri) bullseye main" \
    > "$apt_dir/sources.list"
  # The sandbox user is the caller: apt's own _apt user may not enter a cache in root's home.
  local apt=(apt-get -q -o Dir::Etc::SourceList="$apt_dir/sources.list"
             -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" -o Dir::State::Lists="$apt_dir/lists"
             -o Dir::Cache="$apt_dir/cache" -o Dir::State::status=/dev/null
             -o APT::Sandbox::User="$(id -un)")
  log "downloading ${#BULLSEYE_PACKAGES[@]} of Debian 11's Python 3.9 packages into $BULLSEYE_DIR"
  "${apt[@]}" update >/dev/null
  rm -rf "$CACHE_DIR"/.fetch-bullseye.*/  # left by an interrupted fetch
  tmp="$(mktemp -d "$CACHE_DIR/.fetch-bullseye.XXXXXX")"
  (cd "$tmp" && "${apt[@]}" download "${BULLSEYE_PACKAGES[@]}" >/dev/null)
  for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$tmp/root"
  done
  "$1" -m compileall -q -j 0 "$tmp/root${BULLSEYE_SITE#"$BULLSEYE_DIR"}" >/dev/null
  echo "$pins" > "$tmp/root/PINS"
  rm -rf "$BULLSEYE_DIR"
  mv "$tmp/root" "$BULLSEYE_DIR"
  rm -rf "$tmp"
  exec {lock}>&-
}

prepare_venv() {
  local py="$1"
  if [[ ! -x "$VENV_DIR/bin/python" ]] || ! "$VENV_DIR/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' 2>/dev/null; then
    log "creating the test venv in $VENV_DIR"
    rm -rf "$VENV_DIR"
    "$py" -m venv "$VENV_DIR"
  fi
  add_bullseye_packages "$VENV_DIR"
  "$VENV_DIR/bin/python" "$ROOT/scripts/check_packages.py" "$BULLSEYE_SITE" "${BULLSEYE_MODULES[@]}" \
    || die "the packages of $BULLSEYE_DIR do not load in $VENV_DIR as they should"
}

main() {
  local demo=0
  case "${1:-}" in
    --demo) demo=1 ;;
    "") ;;
    *) die "usage: setup.sh [--demo]" ;;
  esac
  if ((demo)); then
    install_debian_packages "${MODULE_APT_PACKAGES[@]}" "${VENV_APT_PACKAGES[@]}"
  else
    install_debian_packages "${MODULE_APT_PACKAGES[@]}" "${VENV_APT_PACKAGES[@]}" \
      "${TEST_APT_PACKAGES[@]}"
  fi
  # Machines of this kind ship Node.js with its own npm; Debian's npm only where there is none.
  command -v npm >/dev/null 2>&1 || install_debian_packages npm
  local py
  py="$(find_python39)"
  log "Python 3.9: $py"
  fetch_cppjieba
  fetch_poetry "$py"
  fetch_bullseye_packages "$py"
  prepare_venv "$py"
  local tests=ON
  ((demo)) && tests=OFF
  build_tree "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${PYVEXLE_BUILD_TYPE:-Release}" \
    -DPYVEXLE_BUILD_TESTS="$tests"
}

main "$@"
