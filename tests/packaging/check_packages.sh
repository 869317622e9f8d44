#!/usr/bin/env bash
# The packages as users get them: lintian on the .deb, the same files in the
# .deb and the tarball, the manual page against the tool's options, then the
# .deb installed with dpkg, used from /usr (the tool, Steinberg's validator,
# Ardour finding the bundle in /usr/lib/vst3 with no ~/.vst3) and removed,
# leaving nothing behind. Needs root and scripts/package.sh to have run.
# The arm64 packages get the checks that need no installing, their tool run
# under qemu-aarch64; the Debian 13 arm64 stage installs and uses them.
#
#   tests/packaging/check_packages.sh [--arch arm64] [PACKAGES_DIR]
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ARCH=amd64 CPU=x86_64 RUN_TOOL=()
if [[ "${1:-}" == --arch ]]; then
    [[ "${2:-}" == arm64 ]] || { echo "packages: --arch takes arm64" >&2; exit 2; }
    ARCH=arm64 CPU=aarch64 RUN_TOOL=(qemu-aarch64 -L "$ROOT/.deps/sysroot-arm64")
    shift 2
fi
PACKAGES="${1:-$ROOT/build/packages}"
VERSION="$(sed -n 's/^project(tovo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
DEB="$PACKAGES/tovo_${VERSION}_$ARCH.deb"
TARBALL="$PACKAGES/tovo-${VERSION}-linux-$CPU.tar.gz"
TOP="tovo-${VERSION}-linux-$CPU"

# Every file either package installs, below its prefix.
EXPECTED_FILES="bin/tovo-render
lib/vst3/tovo.vst3/Contents/$CPU-linux/tovo.so
share/doc/tovo/LICENSE
share/doc/tovo/README.md
share/doc/tovo/changelog.gz
share/doc/tovo/copyright
share/doc/tovo/third-party/JUCE.copyright
share/doc/tovo/third-party/VST3_SDK.LICENSE.txt
share/doc/tovo/third-party/xsimd.copyright
share/man/man1/tovo-render.1.gz"

failures=()
check() {
    local name="$1"; shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name" >&2; failures+=("$name"); fi
}

same_list() {
    local what="$1" expected="$2" got="$3"
    [[ "$got" == "$expected" ]] && return 0
    echo "$what differs from what is expected:" >&2
    diff <(echo "$expected") <(echo "$got") >&2
    return 1
}

[[ -f "$DEB" && -f "$TARBALL" ]] || { echo "packages: no $DEB or $TARBALL (run scripts/package.sh)" >&2; exit 1; }
work="$(mktemp -d)"
if [[ "$ARCH" == amd64 ]]; then
    [[ $EUID -eq 0 ]] || { echo "packages: installing the .deb needs root" >&2; exit 1; }
    if dpkg-query -W -f='${Status}' tovo 2>/dev/null | grep -q "ok installed"; then
        echo "packages: tovo is installed on this machine already; remove it first (dpkg -r tovo)" >&2
        exit 1
    fi
    trap 'dpkg -r tovo >/dev/null 2>&1; rm -rf "$work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi

#------------------------------------------------------------------------------
lintian_clean() {
    # Errors and warnings fail; the informational tags that remain are
    # explained in docs/DEVELOPING.md.
    lintian --fail-on error,warning --display-level ">=warning" "$DEB"
}
check "lintian: no errors, no warnings" lintian_clean

hardened() {
    # Built as Debian builds its packages: stack protector, fortified
    # functions, format checks, read-only relocations, immediate binding,
    # stack clash protection. Control-flow protection is not asked: Debian
    # 12's own start files lack it, so no binary linked here can have it.
    local tags files status=0
    tags="$(lintian --display-level ">=info" "$DEB" | grep -o 'hardening-[a-z-]*' | sort -u || true)"
    [[ -z "$tags" ]] || { echo "lintian: $tags" >&2; status=1; }
    mkdir -p "$work/hardening"
    dpkg-deb -x "$DEB" "$work/hardening"
    files=("$work/hardening/usr/lib/vst3/tovo.vst3/Contents/$CPU-linux/tovo.so" "$work/hardening/usr/bin/tovo-render")
    hardening-check --nocfprotection --quiet "${files[@]}" >&2 || status=1
    return $status
}
check "hardened binaries: no lintian hardening tag, hardening-check clean" hardened

deb_contents() {
    local files
    files="$(dpkg-deb --fsys-tarfile "$DEB" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort)"
    same_list "the .deb's files" "$EXPECTED_FILES" "$files"
}
check ".deb holds the expected files under /usr" deb_contents

deb_dependencies() {
    local depends
    depends="$(dpkg-deb -f "$DEB" Depends)"
    echo "     Depends: $depends"
    # Computed by dpkg-shlibdeps from the binaries: libc and libsndfile at least.
    [[ "$depends" == *libc6* && "$depends" == *libsndfile1* ]]
}
check ".deb dependencies come from the binaries" deb_dependencies

tarball_contents() {
    local files expected
    files="$(tar -tzf "$TARBALL" | grep -v '/$' | sort)"
    expected="$( (echo "$EXPECTED_FILES"; echo INSTALL) | sed "s|^|$TOP/|" | sort)"
    same_list "the tarball's files" "$expected" "$files"
}
check "tarball holds the same files and INSTALL under $TOP/" tarball_contents

tarball_runs() {
    tar -xzf "$TARBALL" -C "$work" \
        && env -u TOVO_VST3_BUNDLE HOME="$work/no-home" "${RUN_TOOL[@]}" "$work/$TOP/bin/tovo-render" --list | grep -q "^trigger"
}
check "tarball's tovo-render finds the bundle beside it" tarball_runs

#------------------------------------------------------------------------------
manual_lists_every_option() {
    local page text options missing=()
    page="$work/$TOP/share/man/man1/tovo-render.1.gz"
    text="$(zcat "$page" | groff -t -man -Tascii 2>/dev/null | col -bx)"
    # Every option the command line accepts, as its parser spells it.
    options="$(grep -o '^ *{ \(nullptr\|"-[a-z]"\), "--[a-z-]*"' "$ROOT/tools/render/CommandLine.cpp" | grep -o '"-[-a-z]*"' | tr -d '"' | sort -u)"
    [[ -n "$options" ]] || { echo "no options found in the parser" >&2; return 1; }
    for option in $options; do
        grep -q -- "$option" <<< "$text" || missing+=("$option")
    done
    ((${#missing[@]} == 0)) || { echo "the manual page lacks: ${missing[*]}" >&2; return 1; }
    grep -q "^NAME" <<< "$text" && grep -q "tovo-render - render audio files" <<< "$text"
}
check "manual page lists every option" manual_lists_every_option

summary() {
    echo
    if ((${#failures[@]})); then
        echo "FAILED: ${failures[*]}"
        exit 1
    fi
    echo "all package checks passed ($ARCH)"
    exit 0
}

# The arm64 .deb is installed and used in the Debian 13 arm64 root.
[[ "$ARCH" == amd64 ]] || summary

#------------------------------------------------------------------------------
check "dpkg -i" dpkg -i "$DEB"

installed_files() {
    local files expected
    files="$(dpkg -L tovo | while read -r path; do [[ -d "$path" ]] || echo "$path"; done | sort)"
    expected="$(sed 's|^|/usr/|' <<< "$EXPECTED_FILES" | sort)"
    same_list "dpkg -L tovo" "$expected" "$files" || return 1
    local path
    while read -r path; do [[ -f "$path" ]] || { echo "$path missing" >&2; return 1; }; done <<< "$expected"
}
check "dpkg -L lists what is installed" installed_files

installed_tool() {
    mkdir -p "$work/home"
    # No ~/.vst3 and no TOVO_VST3_BUNDLE: the tool finds the system's bundle.
    [[ "$(env -u TOVO_VST3_BUNDLE HOME="$work/home" /usr/bin/tovo-render --version)" == "tovo-render $VERSION" ]] \
        && env -u TOVO_VST3_BUNDLE HOME="$work/home" /usr/bin/tovo-render --list > "$work/list" \
        && [[ "$(wc -l < "$work/list")" == 11 ]] \
        && env -u TOVO_VST3_BUNDLE HOME="$work/home" MANPATH=/usr/share/man man -w tovo-render >/dev/null
}
check "/usr/bin/tovo-render --version, --list and man tovo-render" installed_tool

# The stripped, installed binaries make the README example exactly.
installed_render() {
    mkdir -p "$work/example"
    env -u TOVO_VST3_BUNDLE HOME="$work/home" TOVO_RENDER=/usr/bin/tovo-render \
            "$ROOT/scripts/hear-it.sh" "$work/example" >/dev/null \
        && cmp "$work/example/pluck-bass-tovo.wav" "$ROOT/docs/pluck-bass-tovo.wav"
}
check "installed tool and bundle render the README example exactly" installed_render

check "Steinberg's validator on /usr/lib/vst3/tovo.vst3" "$ROOT/scripts/validate.sh" /usr/lib/vst3/tovo.vst3

check "Ardour finds tovo in /usr/lib/vst3 and runs it" \
    python3 "$ROOT/tests/ardour/ardour_check.py" --installed --render /usr/bin/tovo-render --period 1024

#------------------------------------------------------------------------------
removed_cleanly() {
    local files
    files="$(dpkg -L tovo)"
    dpkg -r tovo >/dev/null || return 1
    ! dpkg-query -W -f='${Status}' tovo 2>/dev/null | grep -q "installed" || { echo "tovo still listed by dpkg" >&2; return 1; }
    local path left=()
    while read -r path; do
        [[ -z "$path" || "$path" == /. ]] && continue
        # Folders that other packages share stay; everything of tovo's goes.
        if [[ -d "$path" ]]; then
            [[ "$path" == */tovo* ]] && left+=("$path")
        elif [[ -e "$path" || -L "$path" ]]; then
            left+=("$path")
        fi
    done <<< "$files"
    ((${#left[@]} == 0)) || { echo "left behind: ${left[*]}" >&2; return 1; }
}
check "dpkg -r leaves nothing behind" removed_cleanly

summary
