#!/usr/bin/env bash
# Counts the instructions the engine executes on a fixed workload (ten
# seconds of plucks at 48 kHz, every voice on, benchmarks/PluckSignal.h),
# stereo and mono, in blocks of 32 and of 512, in each form of the engine this
# machine runs (TOVO_ENGINE_FORM), and fails when a figure is above its limit:
#
#   per frame  processBlock with everything it calls, at blocks of 512
#   per call   the fixed cost of one call, from the two block sizes:
#              (f32 - f512) / (1/32 - 1/512), f = instructions per frame;
#              for processBlock, and for the bundle's whole VST3 process()
#              as a DAW calls it, with a playing transport's process context
#              (the framework's wrapper included)
#
# Instruction counts do not depend on the machine's load, so this is a check
# and not a timing.
#
#   scripts/engine-cost.sh [BUILD_DIR [FORM...]]     default: build, every form
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
ENGINE="$BUILD/benchmarks/tovo_render_10s"
VST3="$BUILD/benchmarks/tovo_vst3_render_10s"

# Per frame, each form's goal (AVX2, SSE2), or today's figure with a margin
# against regression (the portable form, which other CPUs run).
declare -A FRAME_LIMIT=([avx2-stereo]=100 [avx2-mono]=85 [sse2-stereo]=140 [sse2-mono]=118
                        [portable-stereo]=165 [portable-mono]=128)
# The whole call's limit is its goal. processBlock's holds today's figure
# (about 450) against regression.
CALL_LIMIT=480
VST3_CALL_LIMIT=1600

source "$ROOT/scripts/callgrind-counts.sh"
start_counting "$ENGINE" "$VST3"

shift || true
forms=("$@")
((${#forms[@]})) || mapfile -t forms < <("$ENGINE" --forms)

status=0
verdict() {
    if awk -v x="$1" -v l="$2" 'BEGIN { exit !(x > l) }'; then status=1; echo "ABOVE THE LIMIT"; else echo "ok"; fi
}

printf '%-9s %-7s %-28s %10s %10s   %s\n' form layout measure "blocks 32" "blocks 512" "figure (limit)"

for form in "${forms[@]}"; do
    export TOVO_ENGINE_FORM="$form"

    for layout in stereo mono; do
        e32="$(per_frame "engine-$form-$layout-32" 'TovoAudioProcessor::processBlock*' "$ENGINE" "$layout" 32)"
        e512="$(per_frame "engine-$form-$layout-512" 'TovoAudioProcessor::processBlock*' "$ENGINE" "$layout" 512)"
        v32="$(per_frame "vst3-$form-$layout-32" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 32)"
        v512="$(per_frame "vst3-$form-$layout-512" "$TOVO_VST3_ENTRY" "$VST3" "$layout" 512)"

        engine_call="$(fixed_cost "$e32" "$e512")"
        vst3_call="$(fixed_cost "$v32" "$v512")"
        frame_limit="${FRAME_LIMIT[$form-$layout]}"

        printf '%-9s %-7s %-28s %10s %10s   %s per frame (%s): %s\n' "$form" "$layout" "processBlock, per frame" "$e32" "$e512" \
            "$e512" "$frame_limit" "$(verdict "$e512" "$frame_limit")"
        printf '%-9s %-7s %-28s %10s %10s   %s per call (%s): %s\n' "$form" "$layout" "processBlock, fixed" "" "" \
            "$engine_call" "$CALL_LIMIT" "$(verdict "$engine_call" "$CALL_LIMIT")"
        printf '%-9s %-7s %-28s %10s %10s   %s per call (%s): %s\n' "$form" "$layout" "VST3 process(), fixed" "$v32" "$v512" \
            "$vst3_call" "$VST3_CALL_LIMIT" "$(verdict "$vst3_call" "$VST3_CALL_LIMIT")"
    done
done

exit $status
