#!/usr/bin/env bash
# Makes tovo's packages from the Release build that scripts/setup.sh made:
#   build/packages/tovo_VERSION_amd64.deb             (installs under /usr)
#   build/packages/tovo-VERSION-linux-x86_64.tar.gz   (the same files, one top folder)
# The binaries are the ones the tests ran, stripped.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TOVO_BUILD_DIR:-$ROOT/build}"
JOBS="${TOVO_JOBS:-$(nproc)}"

[[ -f "$BUILD/CPackConfig.cmake" ]] || { echo "package: run scripts/setup.sh first" >&2; exit 1; }

cmake --build "$BUILD" -j "$JOBS" --target tovo_VST3 tovo-render tovo_package_files
rm -rf "$BUILD/packages"
# dpkg-shlibdeps computes the .deb's dependencies from the binaries.
(cd "$BUILD" && cpack --config CPackConfig.cmake -G "DEB;TGZ" >/dev/null)

shopt -s nullglob
made=("$BUILD"/packages/*.deb "$BUILD"/packages/*.tar.gz)
((${#made[@]} == 2)) || { echo "package: expected a .deb and a tarball in $BUILD/packages" >&2; exit 1; }
printf '%s\n' "${made[@]}"
