#!/usr/bin/env bash
# Runs the Python tests against the wheel $1 inside a Debian 11 root, whose glibc is 2.31 and whose
# Python is Debian 11's own 3.9, as a user of an older system would install and run it. The root is
# made once with debootstrap into the cache; the releases of the lock come from a folder of wheels
# that pip downloads on this machine, so that nothing inside the root reaches the network. Needs
# root, for chroot and the bind mounts, which live in a mount namespace of their own.
# Further arguments go to pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WHEEL="$(realpath "$1")"
shift
DEBIAN_ROOT="$CACHE_DIR/debian11-root"
WHEELHOUSE="$CACHE_DIR/wheelhouse-py39"

[[ $(id -u) -eq 0 ]] || die "the tests in the Debian 11 root need root (chroot and mounts)"

# Prints the address of the Debian archive that the machine's own apt sources use.
debian_archive_uri() {
  local codename uri
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  uri="$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null \
         | awk -v release="$codename" '$1 == release { print $2; exit }')"
  [[ -n "$uri" ]] || die "no Debian archive for '$codename' in the machine's apt sources"
  echo "$uri"
}

if [[ ! -x "$DEBIAN_ROOT/usr/bin/python3.9" ]]; then
  log "making a Debian 11 root in $DEBIAN_ROOT with debootstrap"
  rm -rf "$DEBIAN_ROOT.partial"
  # Debian's keys, with those that a newer keyring package has retired (bullseye's among them, once
  # it ends): binary keyrings concatenate into one that gpgv reads.
  keyring="$CACHE_DIR/debian-archive-keys.gpg"
  cat /usr/share/keyrings/debian-archive-keyring.gpg \
    $(ls /usr/share/keyrings/debian-archive-removed-keys.gpg 2>/dev/null) > "$keyring"
  debootstrap --variant=minbase --include=python3,python3-venv --keyring="$keyring" bullseye \
    "$DEBIAN_ROOT.partial" "$(debian_archive_uri)" >"$CACHE_DIR/debootstrap.log" 2>&1 \
    || die "debootstrap failed; see $CACHE_DIR/debootstrap.log"
  rm -rf "$DEBIAN_ROOT"
  mv "$DEBIAN_ROOT.partial" "$DEBIAN_ROOT"
fi

log "downloading the lock's wheels into $WHEELHOUSE"
"$VENV_DIR/bin/python" -m pip download --quiet --require-hashes --no-deps --only-binary :all: \
  --dest "$WHEELHOUSE" -r "$LOCK_FILE"

mkdir -p "$DEBIAN_ROOT/mnt/pyvexle" "$DEBIAN_ROOT/mnt/wheels" "$DEBIAN_ROOT/mnt/dist"
inside='set -eu
rm -rf /tmp/venv /tmp/tests
python3 -m venv /tmp/venv
/tmp/venv/bin/python -m pip install --quiet --no-index --find-links /mnt/wheels --require-hashes \
  --no-deps -r /mnt/pyvexle/requirements/dev.txt
/tmp/venv/bin/python -m pip install --quiet --no-index --no-deps "/mnt/dist/$WHEEL_NAME"
mkdir /tmp/tests && cd /tmp/tests
exec env PYTHONDONTWRITEBYTECODE=1 PYVEXLE_WHEEL="/mnt/dist/$WHEEL_NAME" /tmp/venv/bin/python -m pytest "$@"'
log "Python tests (installed in the Debian 11 root, $(/usr/sbin/chroot "$DEBIAN_ROOT" ldd --version | head -n 1))"
unshare --mount --propagation private bash -euc '
  root="$1" tree="$2" wheels="$3" wheel="$4" inside="$5"
  shift 5
  mount --bind /proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind /sys "$root/sys"
  mount --bind -o ro "$tree" "$root/mnt/pyvexle"
  mount --bind -o ro "$wheels" "$root/mnt/wheels"
  mount --bind -o ro "$(dirname "$wheel")" "$root/mnt/dist"
  exec env -i HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 WHEEL_NAME="$(basename "$wheel")" \
    /usr/sbin/chroot "$root" /bin/bash -c "$inside" inside "$@"
' unshare "$DEBIAN_ROOT" "$ROOT" "$WHEELHOUSE" "$WHEEL" "$inside" "$@"
