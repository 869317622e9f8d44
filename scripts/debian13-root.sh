#!/usr/bin/env bash
# The Debian 13 (trixie) root the tests run the .deb, Ardour 8 and Qtractor
# in: made by mmdebstrap from Debian's packages, kept per machine outside the
# clone and made again when its package list changes.
#
#   debian13-root.sh path           where the root for today's list is
#   debian13-root.sh build MIRROR   make it unless it is there (as root)
#
#   TOVO_DEBIAN13_CACHE=DIR         the folder for it (default /var/cache/tovo)
set -euo pipefail

PACKAGES=(ardour qtractor python3)
CACHE="${TOVO_DEBIAN13_CACHE:-/var/cache/tovo}"
ROOT_DIR="$CACHE/debian13-$(echo "trixie apt ${PACKAGES[*]}" | sha256sum | cut -c1-12)"

case "${1:-}" in
    path)
        echo "$ROOT_DIR"
        ;;
    build)
        [[ -n "${2:-}" ]] || { echo "usage: $0 build MIRROR" >&2; exit 2; }
        [[ -d "$ROOT_DIR/usr/bin" ]] && { echo "    $ROOT_DIR is there"; exit 0; }
        mkdir -p "$CACHE"
        building="$(mktemp -d "$CACHE/.building.XXXXXX")"
        trap 'rm -rf "$building"' EXIT
        # In a mount namespace of its own: whatever mmdebstrap mounts ends
        # with it, however it ends.
        unshare --mount --propagation private -- \
            mmdebstrap --quiet --variant=apt --include="$(IFS=,; echo "${PACKAGES[*]}")" trixie "$building/root" "$2"
        for old in "$CACHE"/debian13-*; do
            [[ "$old" == "$ROOT_DIR" ]] || rm -rf "$old"
        done
        mv "$building/root" "$ROOT_DIR"
        echo "    made $ROOT_DIR"
        ;;
    *)
        echo "usage: $0 path | build MIRROR" >&2
        exit 2
        ;;
esac
