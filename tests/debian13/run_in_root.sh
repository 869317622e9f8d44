#!/usr/bin/env bash
# Runs a command in a Debian root without changing it: the root is the lower
# layer of an overlay whose upper layer is thrown away afterwards, inside a
# mount namespace of its own, so no mount outlives the command, on failure too.
#
#   run_in_root.sh ROOT SOURCE_TREE PACKAGES_DIR COMMAND...
#
# SOURCE_TREE is seen read-only at /src, PACKAGES_DIR at /pkg.
set -euo pipefail

ROOT="$1" SRC="$2" PKG="$3"
shift 3
[[ -d "$ROOT/usr" ]] || { echo "run_in_root: no root at $ROOT" >&2; exit 1; }

layers="$(mktemp -d)"
trap 'rm -rf "$layers"' EXIT
mkdir -p "$layers/upper" "$layers/work" "$layers/merged"

unshare --mount --propagation private -- bash -euo pipefail -c '
    ROOT="$1" SRC="$2" PKG="$3" L="$4"; shift 4
    mount -t overlay overlay -o "lowerdir=$ROOT,upperdir=$L/upper,workdir=$L/work" "$L/merged"
    M="$L/merged"
    mount -t proc proc "$M/proc"
    mount --rbind /dev "$M/dev"
    mount -t tmpfs tmpfs "$M/tmp"
    mkdir -p "$M/src" "$M/pkg"
    mount --bind "$SRC" "$M/src" && mount -o remount,bind,ro "$M/src"
    mount --bind "$PKG" "$M/pkg" && mount -o remount,bind,ro "$M/pkg"
    cp /etc/resolv.conf "$M/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$M" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
' run_in_root "$ROOT" "$SRC" "$PKG" "$layers" "$@"
