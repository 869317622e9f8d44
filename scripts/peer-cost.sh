#!/usr/bin/env bash
# Counts the instructions of the envelope filters Debian ships, beside
# tovo's, on the same workload (ten seconds of plucks at 48 kHz, blocks of 32
# and of 512) and in the same way as scripts/engine-cost.sh: per frame at
# blocks of 512, per channel, and the fixed cost of one call. Each plug-in is
# measured through its own entry point as a host calls it: an LV2 or LADSPA
# run() in a minimal host of ours (benchmarks/PeerTenSeconds.cpp), tovo's
# VST3 process(). Peers run with their default settings, tovo with every
# voice on. The peers (calf-plugins, caps, guitarix-lv2) are installed by
# scripts/setup.sh; they are measured, never linked.
#
#   scripts/peer-cost.sh [BUILD_DIR]     default: build
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
PEER="$BUILD/benchmarks/tovo_peer_10s"
VST3="$BUILD/benchmarks/tovo_vst3_render_10s"

# name, how the host reaches it
PEERS=(
    "Calf Envelope Filter (LV2)|lv2 http://calf.sourceforge.net/plugins/EnvelopeFilter"
    "GxAutoWah (guitarix, LV2)|lv2 http://guitarix.sourceforge.net/plugins/gxautowah#autowah"
    "C* AutoFilter (caps, LADSPA)|ladspa /usr/lib/ladspa/caps.so AutoFilter"
)

source "$ROOT/scripts/callgrind-counts.sh"
start_counting "$PEER" "$VST3"

row() {
    local name="$1" channels="$2" f32="$3" f512="$4"
    printf '| %s | %s | %.0f | %.0f | %s |\n' "$name" "$channels" "$f512" \
        "$(awk -v f="$f512" -v c="$channels" 'BEGIN { print f / c }')" "$(fixed_cost "$f32" "$f512")"
}

echo "| plug-in | channels | per frame (blocks of 512) | per channel | fixed per call |"
echo "|---|---|---|---|---|"

for layout in stereo mono; do
    channels=$([[ $layout == stereo ]] && echo 2 || echo 1)
    row "tovo, $layout (VST3)" "$channels" \
        "$(per_frame "tovo-$layout-32" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 32)" \
        "$(per_frame "tovo-$layout-512" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 512)"
done

for entry in "${PEERS[@]}"; do
    name="${entry%%|*}"
    read -r -a how <<< "${entry#*|}"
    f32="$(per_frame "peer-32" '*runPeer*' "$PEER" "${how[@]}" 32)"
    f512="$(per_frame "peer-512" '*runPeer*' "$PEER" "${how[@]}" 512)"
    channels="$(sed -n 's/^audio outputs \([0-9]*\),.*/\1/p' "$COUNTS_DIR/peer-512.stdout")"
    row "$name" "$channels" "$f32" "$f512"
done
