#!/usr/bin/env bash
# Counts the instructions processBlock executes, with everything it calls, on
# the fixed workload of benchmarks/RenderTenSeconds.cpp (ten seconds of plucks
# at 48 kHz in blocks of 512, every voice on), stereo and mono, and fails when
# a count per frame is above its limit. Instruction counts do not depend on
# the machine's load, so this is a check and not a timing.
#
#   scripts/engine-cost.sh [BUILD_DIR]     default: build
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORKLOAD="${1:-$ROOT/build}/benchmarks/tovo_render_10s"
FRAMES=480000

declare -A LIMIT=([stereo]=150 [mono]=130)

[[ -x "$WORKLOAD" ]] || { echo "engine-cost: $WORKLOAD not built" >&2; exit 1; }

status=0
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for layout in stereo mono; do
    if ! valgrind --tool=callgrind --callgrind-out-file="$out/$layout.out" \
            --toggle-collect='TovoAudioProcessor::processBlock*' \
            "$WORKLOAD" "$layout" > "$out/$layout.stdout" 2> "$out/$layout.log"; then
        cat "$out/$layout.log" >&2
        echo "engine-cost: callgrind failed on the $layout workload" >&2
        exit 1
    fi

    collected="$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/$layout.log")"
    [[ -n "$collected" ]] || { echo "engine-cost: no count in callgrind's output" >&2; exit 1; }

    per_frame="$(awk -v n="$collected" -v f="$FRAMES" 'BEGIN { printf "%.1f", n / f }')"
    verdict="ok"
    if awk -v p="$per_frame" -v l="${LIMIT[$layout]}" 'BEGIN { exit !(p > l) }'; then
        verdict="ABOVE THE LIMIT"
        status=1
    fi

    printf '%-6s %12s instructions, %6s per frame (limit %s): %s\n' \
        "$layout" "$collected" "$per_frame" "${LIMIT[$layout]}" "$verdict"
done

exit $status
