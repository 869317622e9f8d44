#!/usr/bin/env bash
# Makes tovo's packages from a Release build that scripts/setup.sh made, into
# build/packages:
#   tovo_VERSION_ARCH.deb                (installs under /usr)
#   tovo-VERSION-linux-CPU.tar.gz        (the same files, one top folder)
# The binaries are the ones the tests ran, stripped.
#
#   scripts/package.sh                   amd64 (x86_64), from build/
#   scripts/package.sh --arch arm64      arm64 (aarch64), from the cross build in build-arm64/
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NATIVE="${TOVO_BUILD_DIR:-$ROOT/build}"
OUT="$NATIVE/packages"
JOBS="${TOVO_JOBS:-$(nproc)}"

ARCH=amd64
case "${1:-}" in
    "") ;;
    --arch) ARCH="${2:-}" ;;
    *) echo "usage: $0 [--arch amd64|arm64]" >&2; exit 2 ;;
esac

case "$ARCH" in
    amd64) BUILD="$NATIVE" CPU=x86_64 ;;
    arm64) BUILD="${TOVO_ARM64_BUILD_DIR:-$ROOT/build-arm64}" CPU=aarch64 ;;
    *) echo "package: no packages for \"$ARCH\" (amd64 or arm64)" >&2; exit 2 ;;
esac

[[ -f "$BUILD/CPackConfig.cmake" ]] || { echo "package: no build in $BUILD: run scripts/setup.sh first" >&2; exit 1; }

# The bundle's library in a build tree, for a CPU.
bundle_so() { echo "tovo_artefacts/Release/VST3/tovo.vst3/Contents/$1-linux/tovo.so"; }
BUNDLE_SO="$(bundle_so "$CPU")"
RENDER="tools/tovo-render"

cmake --build "$BUILD" -j "$JOBS" --target tovo_VST3 tovo-render tovo_package_files

# The libraries a binary asks for, by name (the dynamic loader, named for its
# CPU, as "ld-linux").
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sed 's/^ld-linux-.*/ld-linux/' | sort; }

cpack_options=()
if [[ "$ARCH" != amd64 ]]; then
    # dpkg-shlibdeps knows only this machine's libraries: it computes the
    # dependencies from the native build of the same tree, which must link
    # exactly the same libraries.
    # The native tree is only read: a test stage may be building in it.
    native_so="$NATIVE/$(bundle_so x86_64)"
    [[ -f "$NATIVE/$RENDER" && -f "$native_so" ]] \
        || { echo "package: the arm64 dependencies come from the native build: run scripts/setup.sh" >&2; exit 1; }
    for pair in "$native_so $BUILD/$BUNDLE_SO" "$NATIVE/$RENDER $BUILD/$RENDER"; do
        read -r native cross <<< "$pair"
        diff <(needed "$native") <(needed "$cross") >&2 \
            || { echo "package: $cross and $native link different libraries" >&2; exit 1; }
    done

    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir "$scratch/debian"
    printf 'Source: tovo\n\nPackage: tovo\nArchitecture: any\n' > "$scratch/debian/control"
    depends="$(cd "$scratch" && dpkg-shlibdeps -O -e"$native_so" -e"$NATIVE/$RENDER" | sed -n 's/^shlibs:Depends=//p')"
    [[ -n "$depends" ]] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
    cpack_options=(-D "CPACK_DEBIAN_PACKAGE_DEPENDS=$depends")
fi

# Each architecture's packages are made in a folder of their own, then moved
# beside the others: the two may be made at the same time.
mkdir -p "$OUT"
staging="$OUT/.making-$ARCH"
rm -rf "$staging"
rm -f "$OUT"/tovo_*_"$ARCH".deb "$OUT"/tovo-*-linux-"$CPU".tar.gz
# Natively, dpkg-shlibdeps computes the .deb's dependencies from the binaries.
(cd "$BUILD" && cpack --config CPackConfig.cmake -G "DEB;TGZ" -B "$staging" "${cpack_options[@]}" >/dev/null)

shopt -s nullglob
made=("$staging"/tovo_*_"$ARCH".deb "$staging"/tovo-*-linux-"$CPU".tar.gz)
((${#made[@]} == 2)) || { echo "package: expected a .deb and a tarball for $ARCH in $staging" >&2; exit 1; }
mv "${made[@]}" "$OUT/"
rm -rf "$staging"
printf '%s\n' "$OUT/$(basename "${made[0]}")" "$OUT/$(basename "${made[1]}")"
