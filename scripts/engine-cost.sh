#!/usr/bin/env bash
# Counts the instructions the engine executes on a fixed workload (ten
# seconds of plucks at 48 kHz, every voice on, benchmarks/PluckSignal.h),
# stereo and mono, in blocks of 32 and of 512, and fails when a figure is
# above its limit:
#
#   per frame  processBlock with everything it calls, at blocks of 512
#   per call   the fixed cost of one call, from the two block sizes:
#              (f32 - f512) / (1/32 - 1/512), f = instructions per frame;
#              for processBlock, and for the bundle's whole VST3 process()
#              as a host calls it (the framework's wrapper included)
#
# Instruction counts do not depend on the machine's load, so this is a check
# and not a timing.
#
#   scripts/engine-cost.sh [BUILD_DIR]     default: build
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
ENGINE="$BUILD/benchmarks/tovo_render_10s"
VST3="$BUILD/benchmarks/tovo_vst3_render_10s"

declare -A FRAME_LIMIT=([stereo]=150 [mono]=130)
# The whole call's limit is its goal. processBlock's holds today's figure
# (about 450) against regression; the aim there is 300.
CALL_LIMIT=480
VST3_CALL_LIMIT=1600

source "$ROOT/scripts/callgrind-counts.sh"
start_counting "$ENGINE" "$VST3"

status=0
verdict() {
    if awk -v x="$1" -v l="$2" 'BEGIN { exit !(x > l) }'; then status=1; echo "ABOVE THE LIMIT"; else echo "ok"; fi
}

printf '%-7s %-28s %10s %10s   %s\n' layout measure "blocks 32" "blocks 512" "figure (limit)"

for layout in stereo mono; do
    e32="$(per_frame "engine-$layout-32" 'TovoAudioProcessor::processBlock*' "$ENGINE" "$layout" 32)"
    e512="$(per_frame "engine-$layout-512" 'TovoAudioProcessor::processBlock*' "$ENGINE" "$layout" 512)"
    v32="$(per_frame "vst3-$layout-32" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 32)"
    v512="$(per_frame "vst3-$layout-512" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 512)"

    engine_call="$(fixed_cost "$e32" "$e512")"
    vst3_call="$(fixed_cost "$v32" "$v512")"

    printf '%-7s %-28s %10s %10s   %s per frame (%s): %s\n' "$layout" "processBlock, per frame" "$e32" "$e512" \
        "$e512" "${FRAME_LIMIT[$layout]}" "$(verdict "$e512" "${FRAME_LIMIT[$layout]}")"
    printf '%-7s %-28s %10s %10s   %s per call (%s): %s\n' "$layout" "processBlock, fixed" "" "" \
        "$engine_call" "$CALL_LIMIT" "$(verdict "$engine_call" "$CALL_LIMIT")"
    printf '%-7s %-28s %10s %10s   %s per call (%s): %s\n' "$layout" "VST3 process(), fixed" "$v32" "$v512" \
        "$vst3_call" "$VST3_CALL_LIMIT" "$(verdict "$vst3_call" "$VST3_CALL_LIMIT")"
done

exit $status
