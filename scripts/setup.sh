#!/usr/bin/env bash
# Sets up a Debian 12 machine for tovo, builds the plug-in in Release and
# installs tovo.vst3 into ~/.vst3. Safe to run again: finished steps are
# skipped, unfinished ones are redone from scratch. A failure names the step
# and its cause; the output of long builds is kept in .deps/logs/.
#
#   scripts/setup.sh                everything the tests need (scripts/test.sh)
#   scripts/setup.sh --plugin-only  the players' tier: build dependencies, the
#                                   plug-in and tovo-render, installed into ~/.vst3;
#                                   needs nothing outside the clone
#   TOVO_SKIP_INSTALL=1 ...         build but leave ~/.vst3 alone
#   TOVO_PLUGINVAL_ARCHIVE=FILE     pluginval's source archive (default: in
#                                   ../shared/pluginval beside the clone)
set -eEuo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
BUILD="${TOVO_BUILD_DIR:-$ROOT/build}"
JOBS="${TOVO_JOBS:-$(nproc)}"

JUCE_VERSION="8.0.6"
JUCE_PACKAGES=(juce-modules-source juce-modules-source-data)
VST3SDK_COMPONENTS=(base cmake pluginterfaces public-sdk vstgui4)

# What the plug-in and tovo-render build from.
BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config patch xz-utils dpkg-dev
    debian-archive-keyring
    libflac-dev libvorbis-dev libogg-dev libjpeg-dev libpng-dev zlib1g-dev
    libcurl4-gnutls-dev libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev
    libxsimd-dev libsndfile1-dev libfftw3-dev fonts-dejavu-core help2man
)

# What the tests, the validators, the hosts and the peers' measurements need.
TEST_PACKAGES=(
    git libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev valgrind
    xvfb xauth imagemagick python3 bsdutils
    ardour openbox xdotool wmctrl
    lintian fakeroot devscripts
    liblilv-dev ladspa-sdk calf-plugins caps guitarix-lv2
    sox libsox-fmt-base
    mmdebstrap qemu-user
    crossbuild-essential-arm64 qemu-user-static binfmt-support arch-test
)

# Debian 12's arm64 libraries the cross build compiles and links against,
# unpacked (never installed) into a sysroot, with what they depend on.
ARM64_SYSROOT_PACKAGES=(
    libc6-dev libstdc++-12-dev libgtest-dev libxsimd-dev
    libflac-dev libvorbis-dev libogg-dev libjpeg-dev libpng-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libsndfile1-dev libfftw3-dev
)

PLUGIN_ONLY=0
case "${1:-}" in
    "") ;;
    --plugin-only) PLUGIN_ONLY=1 ;;
    -h|--help) sed -n '2,/^set -/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "setup: unknown option \"$1\"; scripts/setup.sh --help lists them" >&2; exit 2 ;;
esac

STEP="starting"
LOGS="$DEPS/logs"
# Under errtrace the trap fires inside functions too, where the work is.
trap 'status=$?; echo >&2; echo "setup: FAILED during: $STEP (\"$BASH_COMMAND\" exited with status $status)" >&2' ERR

step() { STEP="$1"; echo "==> $1"; }
die()  { trap - ERR; echo >&2; echo "setup: FAILED during: $STEP: $*" >&2; exit 1; }

# Runs a long, chatty command with its output in .deps/logs/NAME.log; a
# failure shows the end of that log.
logged() {
    local name="$1"; shift
    mkdir -p "$LOGS"
    "$@" > "$LOGS/$name.log" 2>&1 && return 0
    local status=$?
    echo "---- the end of $LOGS/$name.log:" >&2
    tail -n 40 "$LOGS/$name.log" >&2
    echo "----" >&2
    die "\"$*\" exited with status $status (its whole output: $LOGS/$name.log)"
}

as_root() {
    if [[ $EUID -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

#------------------------------------------------------------------------------
install_system_packages() {
    step "installing Debian packages ($1)"
    shift
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        echo "    all present"
        return
    fi
    echo "    missing: ${missing[*]}"
    [[ $EUID -eq 0 ]] || command -v sudo >/dev/null || die "installing packages needs root: run as root, or install sudo"
    as_root apt-get update -qq || die "apt-get update failed (is Debian's package archive reachable?)"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        || die "apt-get could not install: ${missing[*]}"
}

#------------------------------------------------------------------------------
# A private apt configuration for Debian trixie: its own sources file, lists
# and cache below .deps/apt. The machine's apt configuration is only read
# (to reuse its Debian mirror), never changed.
APT_DIR="$DEPS/apt"
APT_OPTS=()

debian_mirror() {
    local site
    site="$(apt-get indextargets --format '$(SITE) $(RELEASE)' 2>/dev/null \
            | awk '$2 !~ /-(security|updates|backports)$/ && $1 ~ /\/debian\/?$/ { print $1; exit }')"
    [[ -n "$site" ]] || die "no Debian mirror found in the machine's apt sources"
    echo "${site%/}"
}

prepare_private_apt() {
    step "preparing a private apt configuration for trixie"
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    cat > "$APT_DIR/trixie.sources" <<EOF
Types: deb deb-src
URIs: $(debian_mirror)
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    APT_OPTS=(
        -o "Dir::Etc::sourcelist=$APT_DIR/trixie.sources"
        -o "Dir::Etc::sourceparts=$APT_DIR/none"
        -o "Dir::State::Lists=$APT_DIR/lists"
        -o "Dir::Cache=$APT_DIR/cache"
        -o "APT::Sandbox::User=root"
        -o "Debug::NoLocking=1"
    )
    apt-get "${APT_OPTS[@]}" update -qq || die "could not read the trixie package index"
}

#------------------------------------------------------------------------------
JUCE_DIR_ROOT="$DEPS/juce"
JUCE_CMAKE_DIR="$JUCE_DIR_ROOT/usr/lib/x86_64-linux-gnu/cmake/JUCE-$JUCE_VERSION"
JUCE_MODULES="$JUCE_DIR_ROOT/usr/share/juce/modules"

juce_stamp() {
    # Changing a framework patch must lead to a fresh unpack.
    cat "$ROOT"/patches/juce/*.patch 2>/dev/null | sha256sum | cut -d' ' -f1
}

fetch_juce() {
    local stamp; stamp="$(juce_stamp)"
    if [[ -f "$JUCE_DIR_ROOT/.stamp" && "$(cat "$JUCE_DIR_ROOT/.stamp")" == "$stamp" ]]; then
        step "JUCE $JUCE_VERSION already unpacked"
        return
    fi
    [[ ${#APT_OPTS[@]} -gt 0 ]] || prepare_private_apt
    step "fetching JUCE $JUCE_VERSION from trixie"
    local dl="$DEPS/downloads/juce"
    rm -rf "$dl" && mkdir -p "$dl"
    (cd "$dl" && apt-get "${APT_OPTS[@]}" download "${JUCE_PACKAGES[@]}") \
        || die "could not download ${JUCE_PACKAGES[*]}"
    ls "$dl"/juce-modules-source_"$JUCE_VERSION"* >/dev/null 2>&1 \
        || die "trixie no longer offers JUCE $JUCE_VERSION"

    step "unpacking JUCE and rewriting its CMake package paths"
    local tmp="$JUCE_DIR_ROOT.tmp"
    rm -rf "$tmp" && mkdir -p "$tmp"
    for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$tmp"; done
    local cmakedir="$tmp/usr/lib/x86_64-linux-gnu/cmake/JUCE-$JUCE_VERSION"
    [[ -f "$cmakedir/JUCEConfig.cmake" ]] || die "unexpected JUCE package layout"
    # The package hard-codes /usr; point it at the unpacked tree.
    sed -i -e "s#\"/usr/#\"$JUCE_DIR_ROOT/usr/#g" -e "s#set(PACKAGE_PREFIX_DIR \"/usr\")#set(PACKAGE_PREFIX_DIR \"$JUCE_DIR_ROOT/usr\")#" \
        "$cmakedir"/*.cmake

    step "patching JUCE"
    local p
    for p in "$ROOT"/patches/juce/*.patch; do
        [[ -e "$p" ]] || continue
        echo "    $(basename "$p")"
        patch -s -p1 -d "$tmp/usr/share/juce/modules" < "$p" || die "patch $(basename "$p") does not apply"
    done

    echo "$stamp" > "$tmp/.stamp"
    rm -rf "$JUCE_DIR_ROOT" && mv "$tmp" "$JUCE_DIR_ROOT"
}

#------------------------------------------------------------------------------
VST3SDK="$DEPS/vst3sdk"
VALIDATOR_BUILD="$DEPS/vst3sdk-build"
VALIDATOR="$VALIDATOR_BUILD/bin/Release/validator"

fetch_vst3sdk() {
    if [[ -f "$VST3SDK/.stamp" ]]; then
        step "VST3 SDK already unpacked"
        return
    fi
    [[ ${#APT_OPTS[@]} -gt 0 ]] || prepare_private_apt
    step "fetching the vst3sdk source tarballs from trixie"
    local dl="$DEPS/downloads/vst3sdk"
    rm -rf "$dl" && mkdir -p "$dl"
    # Only the orig tarballs are served; apt-get fails on the .dsc and the
    # Debian diff, which we do not need. Each tarball is checked below.
    (cd "$dl" && apt-get "${APT_OPTS[@]}" source --download-only vst3sdk >/dev/null 2>&1) || true

    step "checking the vst3sdk tarballs against the Sources index"
    local sums; sums="$(apt-cache "${APT_OPTS[@]}" showsrc vst3sdk \
        | awk '/^Checksums-Sha256:/ { s = 1; next } s && /^ / { print $1 "  " $3; next } { s = 0 }' \
        | grep '\.orig' | sort -u)"
    [[ -n "$sums" ]] || die "no vst3sdk entry in the trixie Sources index"
    local count; count="$(wc -l <<< "$sums")"
    [[ "$count" -eq 6 ]] || die "expected 6 vst3sdk orig tarballs, the index lists $count"
    (cd "$dl" && sha256sum --quiet -c <<< "$sums") || die "vst3sdk tarballs missing or corrupt"

    step "assembling the VST3 SDK tree"
    local tmp="$VST3SDK.tmp" main
    rm -rf "$tmp" && mkdir -p "$tmp"
    main="$(ls "$dl"/vst3sdk_*.orig.tar.gz)"
    tar xzf "$main" -C "$tmp" --strip-components=1
    local c dir
    for c in "${VST3SDK_COMPONENTS[@]}"; do
        dir="$c"; [[ "$c" == public-sdk ]] && dir=public.sdk
        mkdir -p "$tmp/$dir"
        tar xzf "$(ls "$dl"/vst3sdk_*.orig-"$c".tar.gz)" -C "$tmp/$dir" --strip-components=1
    done
    touch "$tmp/.stamp"
    rm -rf "$VST3SDK" && mv "$tmp" "$VST3SDK"
}

# The SDK's libraries (which tovo-render's host links) and, for the tests,
# Steinberg's validator, built from the same tree.
build_vst3sdk() {
    local targets=("$@")
    logged vst3sdk-configure cmake -S "$VST3SDK" -B "$VALIDATOR_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_RUN_VST_VALIDATOR=OFF
    logged vst3sdk-build cmake --build "$VALIDATOR_BUILD" --target "${targets[@]}" -j "$JOBS"
}

build_validator() {
    step "building Steinberg's VST3 validator"
    build_vst3sdk validator
    [[ -x "$VALIDATOR" ]] || die "the build left no validator at $VALIDATOR"
}

build_sdk_libraries() {
    step "building the VST3 SDK's hosting libraries"
    build_vst3sdk sdk_hosting sdk_common base pluginterfaces
}

#------------------------------------------------------------------------------
# pluginval, the validator JUCE projects run in CI, from the source archive in
# ../shared (the machines reach no source host). Rebuilt when the archive, its
# build description or the patched framework changes.
PLUGINVAL_ARCHIVE="${TOVO_PLUGINVAL_ARCHIVE:-$ROOT/../shared/pluginval/pluginval-1.0.3-6b028fd.tar.gz}"
PLUGINVAL_SHA256="e7323e2240dec860230d56190c27d43c202c2b75c301070e29256ff71905eddb"
PLUGINVAL_SRC="$DEPS/pluginval-src"
PLUGINVAL_BUILD="$DEPS/pluginval-build"
PLUGINVAL="$PLUGINVAL_BUILD/pluginval_artefacts/Release/pluginval"

build_pluginval() {
    step "finding pluginval's source archive"
    [[ -f "$PLUGINVAL_ARCHIVE" ]] || die "no pluginval source archive at $PLUGINVAL_ARCHIVE.
    The tests build pluginval 1.0.3 from its source archive (pluginval-1.0.3-6b028fd.tar.gz,
    sha256 $PLUGINVAL_SHA256).
    Give its path with TOVO_PLUGINVAL_ARCHIVE=/path/to/pluginval-1.0.3-6b028fd.tar.gz,
    or build and install only the plug-in with: scripts/setup.sh --plugin-only"
    local stamp
    stamp="$(cat "$PLUGINVAL_ARCHIVE" "$ROOT/tools/pluginval/CMakeLists.txt" "$JUCE_DIR_ROOT/.stamp" | sha256sum | cut -d' ' -f1)"
    if [[ -x "$PLUGINVAL" && -f "$PLUGINVAL_BUILD/.stamp" && "$(cat "$PLUGINVAL_BUILD/.stamp")" == "$stamp" ]]; then
        step "pluginval already built"
        return
    fi
    step "building pluginval from its source archive (about 7 minutes)"
    echo "$PLUGINVAL_SHA256  $PLUGINVAL_ARCHIVE" | sha256sum --quiet -c - \
        || die "$PLUGINVAL_ARCHIVE is not pluginval 1.0.3's source archive (its sha256 differs)"
    rm -rf "$PLUGINVAL_SRC" "$PLUGINVAL_BUILD" && mkdir -p "$PLUGINVAL_SRC"
    tar xzf "$PLUGINVAL_ARCHIVE" -C "$PLUGINVAL_SRC" --strip-components=1
    logged pluginval-configure cmake -S "$ROOT/tools/pluginval" -B "$PLUGINVAL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DJUCE_DIR="$JUCE_CMAKE_DIR" -DPLUGINVAL_SOURCE="$PLUGINVAL_SRC"
    logged pluginval-build cmake --build "$PLUGINVAL_BUILD" -j "$JOBS"
    [[ -x "$PLUGINVAL" ]] || die "the build left no pluginval at $PLUGINVAL"
    echo "$stamp" > "$PLUGINVAL_BUILD/.stamp"
}

#------------------------------------------------------------------------------
# Everything, or with --plugin-only the bundle and tovo-render alone (no
# tests, no benchmarks: their libraries are not installed then).
build_plugin() {
    local everything=ON targets=()
    ((PLUGIN_ONLY)) && { everything=OFF; targets=(--target tovo_VST3 tovo-render); }
    step "configuring tovo (Release)"
    logged tovo-configure cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DJUCE_DIR="$JUCE_CMAKE_DIR" -DVST3SDK_DIR="$VST3SDK" \
        -DTOVO_BUILD_TESTS=$everything -DTOVO_BUILD_BENCHMARKS=$everything
    step "building tovo (the first build compiles JUCE: about 5 minutes)"
    cmake --build "$BUILD" -j "$JOBS" "${targets[@]}"
}

install_plugin() {
    [[ "${TOVO_SKIP_INSTALL:-0}" == 1 ]] && return
    step "installing tovo.vst3 into ~/.vst3"
    local bundle="$BUILD/tovo_artefacts/Release/VST3/tovo.vst3"
    [[ -d "$bundle" ]] || die "no bundle at $bundle"
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/tovo.vst3.tmp"
    cp -R "$bundle" "$HOME/.vst3/tovo.vst3.tmp"
    rm -rf "$HOME/.vst3/tovo.vst3" && mv "$HOME/.vst3/tovo.vst3.tmp" "$HOME/.vst3/tovo.vst3"
    echo "    $HOME/.vst3/tovo.vst3"
}

#------------------------------------------------------------------------------
# The arm64 cross build: a sysroot of Debian 12's arm64 libraries (made by
# mmdebstrap, which only unpacks them: nothing runs, the machine's apt
# configuration is not touched), the SDK's hosting libraries, and tovo's
# tree configured in build-arm64 (CMakePresets.json: arm64).
ARM64_SYSROOT="$DEPS/sysroot-arm64"
VST3SDK_BUILD_ARM64="$DEPS/vst3sdk-build-arm64"

make_arm64_sysroot() {
    local stamp
    stamp="$(echo "bookworm arm64 relative-links ${ARM64_SYSROOT_PACKAGES[*]}" | sha256sum | cut -d' ' -f1)"
    if [[ -f "$ARM64_SYSROOT/.stamp" && "$(cat "$ARM64_SYSROOT/.stamp")" == "$stamp" ]]; then
        step "arm64 sysroot already made"
        return
    fi
    step "making the arm64 sysroot (Debian 12's arm64 libraries, unpacked)"
    rm -rf "$ARM64_SYSROOT" "$ARM64_SYSROOT.tmp"
    logged arm64-sysroot as_root mmdebstrap --mode=root --variant=extract --arch=arm64 \
        --include="$(IFS=,; echo "${ARM64_SYSROOT_PACKAGES[*]}")" bookworm "$ARM64_SYSROOT.tmp" "$(debian_mirror)"
    # Links the packages make absolute (libz.so -> /lib/.../libz.so.1) would
    # lead the linker out of the sysroot, to nothing: it would take the static
    # library instead. Each is made relative, within the sysroot.
    local link target
    while IFS= read -r -d '' link; do
        target="$(readlink "$link")"
        ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$ARM64_SYSROOT.tmp$target")" "$link"
    done < <(find "$ARM64_SYSROOT.tmp" -type l -lname '/*' -print0)
    echo "$stamp" > "$ARM64_SYSROOT.tmp/.stamp"
    mv "$ARM64_SYSROOT.tmp" "$ARM64_SYSROOT"
}

build_arm64() {
    step "building the VST3 SDK's hosting libraries for arm64"
    logged vst3sdk-arm64-configure cmake -S "$VST3SDK" -B "$VST3SDK_BUILD_ARM64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_RUN_VST_VALIDATOR=OFF
    logged vst3sdk-arm64-build cmake --build "$VST3SDK_BUILD_ARM64" --target sdk_hosting sdk_common base pluginterfaces -j "$JOBS"
    # The tree is built by its test stage (scripts/test.sh arm64), beside the
    # stages that keep one core busy, as the sanitizer trees are.
    step "configuring tovo for arm64 (cross build, in build-arm64)"
    logged tovo-arm64-configure cmake --preset arm64 -S "$ROOT"
}

#------------------------------------------------------------------------------
# The Debian 13 roots take a while (the arm64 one runs its packages' scripts
# under emulation, on one core), so they are made alongside the builds, in a
# process group of their own, with their output in .deps/logs.
ROOTS_PID=""

start_debian13_roots() {
    step "making the Debian 13 roots (amd64, arm64) alongside the builds"
    mkdir -p "$LOGS"
    local mirror
    mirror="$(debian_mirror)"
    as_root setsid bash -c '"$1" build "$2" && "$1" --arch arm64 build "$2"' roots \
        "$ROOT/scripts/debian13-root.sh" "$mirror" > "$LOGS/debian13-roots.log" 2>&1 &
    ROOTS_PID=$!
    echo "    output in $LOGS/debian13-roots.log"
}

# If setup fails first, the roots' scripts are stopped and clean up after
# themselves.
stop_debian13_roots() {
    [[ -n "$ROOTS_PID" ]] && kill -0 "$ROOTS_PID" 2>/dev/null && as_root kill -TERM -- "-$ROOTS_PID" 2>/dev/null
    return 0
}

wait_debian13_roots() {
    step "waiting for the Debian 13 roots"
    local status=0
    wait "$ROOTS_PID" || status=$?
    ROOTS_PID=""
    if ((status != 0)); then
        echo "---- the end of $LOGS/debian13-roots.log:" >&2
        tail -n 40 "$LOGS/debian13-roots.log" >&2
        die "could not make the Debian 13 roots (exit status $status; whole output: $LOGS/debian13-roots.log)"
    fi
    sed 's/^/  /' "$LOGS/debian13-roots.log"
}

if ((PLUGIN_ONLY)); then
    install_system_packages "to build tovo" "${BUILD_PACKAGES[@]}"
    fetch_juce
    fetch_vst3sdk
    build_sdk_libraries
    build_plugin
    install_plugin
    STEP="done"
    echo "==> setup finished: tovo.vst3 in ~/.vst3, tovo-render in $BUILD/tools/"
    exit 0
fi

install_system_packages "to build and test tovo" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
trap stop_debian13_roots EXIT
start_debian13_roots
fetch_juce
fetch_vst3sdk
build_validator
build_pluginval
build_plugin
install_plugin
make_arm64_sysroot
build_arm64
wait_debian13_roots
STEP="done"
echo "==> setup finished"
