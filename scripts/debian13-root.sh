#!/usr/bin/env bash
# The Debian 13 (trixie) roots the tests run the .deb, Ardour 8 and Qtractor
# in, one per architecture: made by mmdebstrap from Debian's packages, kept
# per machine outside the clone and made again when their package list
# changes. The arm64 root is made and used through qemu-user-static.
#
#   debian13-root.sh [--arch ARCH] path           where the root for today's list is
#   debian13-root.sh [--arch ARCH] build MIRROR   make it unless it is there (as root)
#
#   ARCH                            amd64 (the default) or arm64
#   TOVO_DEBIAN13_CACHE=DIR         the folder for them (default /var/cache/tovo)
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ARCH=amd64
if [[ "${1:-}" == --arch ]]; then
    ARCH="${2:-}"
    shift 2 || true
fi
[[ "$ARCH" == amd64 || "$ARCH" == arm64 ]] || { echo "debian13-root: no root for architecture \"$ARCH\"" >&2; exit 2; }

PACKAGES=(ardour qtractor python3)
CACHE="${TOVO_DEBIAN13_CACHE:-/var/cache/tovo}"
ROOT_DIR="$CACHE/debian13-$ARCH-$(echo "trixie $ARCH apt ${PACKAGES[*]}" | sha256sum | cut -c1-12)"

case "${1:-}" in
    path)
        echo "$ROOT_DIR"
        ;;
    build)
        [[ -n "${2:-}" ]] || { echo "usage: $0 [--arch ARCH] build MIRROR" >&2; exit 2; }
        [[ -d "$ROOT_DIR/usr/bin" ]] && { echo "    $ROOT_DIR is there"; exit 0; }
        mkdir -p "$CACHE"
        building="$(mktemp -d "$CACHE/.building.XXXXXX")"
        trap 'rm -rf "$building"' EXIT
        trap 'exit 143' TERM INT
        emulated=()
        [[ "$ARCH" == amd64 ]] || emulated=("$HERE/with-arm64-binfmt.sh")
        # In a mount namespace of its own: whatever mmdebstrap mounts ends
        # with it, however it ends.
        "${emulated[@]}" unshare --mount --propagation private -- \
            mmdebstrap --quiet --arch="$ARCH" --variant=apt --include="$(IFS=,; echo "${PACKAGES[*]}")" \
                trixie "$building/root" "$2"
        for old in "$CACHE/debian13-$ARCH"-*; do
            [[ "$old" == "$ROOT_DIR" ]] || rm -rf "$old"
        done
        mv "$building/root" "$ROOT_DIR"
        echo "    made $ROOT_DIR"
        ;;
    *)
        echo "usage: $0 [--arch ARCH] path | build MIRROR" >&2
        exit 2
        ;;
esac
