#!/usr/bin/env bash
# Inside a Debian 13 root (run_in_root.sh), amd64 or arm64: the .deb of the
# root's architecture installs, its tovo-render makes the README's sounds bit
# for bit, Ardour 8 passes the Ardour stage and Qtractor's scanner lists tovo.
set -uo pipefail

ARCH="$(dpkg --print-architecture)"
CPU="$(uname -m)"

status=0
check() {
    local what="$1"; shift
    local start=$SECONDS
    if "$@"; then echo "-- debian 13 $ARCH: $what: ok ($((SECONDS - start)) s)"; else echo "-- debian 13 $ARCH: $what: FAILED"; status=1; fi
}

installs() {
    dpkg -i /pkg/tovo_*_"$ARCH".deb >/dev/null && [[ -f "/usr/lib/vst3/tovo.vst3/Contents/$CPU-linux/tovo.so" ]]
}
check "the $ARCH .deb installs" installs

# The README's sounds, bit for bit. The pictures are left to the build
# machine's test: they depend on the fonts installed, not on the plug-in.
readme_sounds() {
    local dir made status=0
    dir="$(mktemp -d)"
    TOVO_RENDER=/usr/bin/tovo-render /src/scripts/hear-it.sh "$dir" >/dev/null 2>&1 || return 1

    while IFS= read -r made; do
        cmp "$dir/$made" "/src/docs/$made" || status=1
    done < <(cd "$dir" && find . -name '*.wav' | sort)

    rm -rf "$dir"
    return $status
}
check "/usr/bin/tovo-render makes the README's sounds bit for bit" readme_sounds

# arm64 runs under qemu-user-static on the build machines: there a render
# step takes about two minutes on a busy machine, against seconds natively.
ardour8() {
    local timeout=120
    [[ "$ARCH" == amd64 ]] || timeout=900
    python3 -B /src/tests/ardour/ardour_check.py --ardour-version 8 --timeout "$timeout" \
        --bundle /usr/lib/vst3/tovo.vst3 --render /usr/bin/tovo-render
}
check "Ardour 8 (scan, tracks bounced = tovo-render, periods 256 and 1024, session reopened)" ardour8

qtractor_scan() {
    local line
    line="$(echo "VST3:/usr/lib/vst3/tovo.vst3/Contents/$CPU-linux/tovo.so" \
            | "/usr/lib/$CPU-linux-gnu/qtractor/qtractor_plugin_scan")"
    echo "   $line"
    # name | audio in:out | MIDI in:out | controls in:out | flags
    [[ "$line" == "VST3|tovo|2:2|0:0|12:0|GUI,"* ]]
}
check "Qtractor's scanner lists tovo (2 in, 2 out, 12 controls, an editor)" qtractor_scan

exit $status
