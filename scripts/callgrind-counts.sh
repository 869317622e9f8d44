# Instruction counts of the ten-second plucks workload (480,000 frames), for
# scripts/engine-cost.sh and scripts/peer-cost.sh. Sourced, not run, after
# BUILD is set; start_counting comes first.

WORKLOAD_FRAMES=480000

# Where a host's call enters tovo's bundle: through the IAudioProcessor interface.
TOVO_VST3_ENTRY='non-virtual thunk to juce::JuceVST3Component::process(*'

# Checks that the workloads named are built, points the VST3 workload at the
# build's bundle (valgrind does not follow env's exec) and makes a scratch
# folder for callgrind's files, removed on exit: WORKLOAD...
start_counting() {
    local tool
    for tool in "$@"; do
        [[ -x "$tool" ]] || { echo "$tool is not built (scripts/setup.sh builds it)" >&2; exit 1; }
    done

    export TOVO_VST3_BUNDLE="$BUILD/tovo_artefacts/Release/VST3/tovo.vst3"
    COUNTS_DIR="$(mktemp -d)"
    trap 'rm -rf "$COUNTS_DIR"' EXIT
}

# Instructions per frame of one run under callgrind, counting what FUNCTION
# executes with everything it calls: LABEL FUNCTION COMMAND...
per_frame() {
    local label="$1" function="$2"; shift 2
    if ! valgrind --tool=callgrind --callgrind-out-file="$COUNTS_DIR/$label.out" --toggle-collect="$function" \
            "$@" > "$COUNTS_DIR/$label.stdout" 2> "$COUNTS_DIR/$label.log"; then
        cat "$COUNTS_DIR/$label.log" >&2
        echo "callgrind failed on $label" >&2
        return 1
    fi

    local collected
    collected="$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$COUNTS_DIR/$label.log")"
    [[ -n "$collected" && "$collected" -gt 0 ]] || { echo "nothing collected for $label" >&2; return 1; }
    awk -v n="$collected" -v f="$WORKLOAD_FRAMES" 'BEGIN { printf "%.2f", n / f }'
}

# The fixed cost of one call, from the instructions per frame at blocks of 32
# and of 512: F32 F512
fixed_cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a - b) / (1 / 32 - 1 / 512) }'; }
