#!/usr/bin/env bash
# Runs Steinberg's VST3 validator (normal and extensive) on the bundle.
# The plug-in's single program is deliberately unnamed, which the validator's
# "Scan Programs" reports as an error; every other test must pass.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VALIDATOR="${VALIDATOR:-$ROOT/.deps/vst3sdk-build/bin/Release/validator}"
BUNDLE="${1:-$ROOT/build/tovo_artefacts/Release/VST3/tovo.vst3}"
EXPECTED_FAILURES="Scan Programs"

[[ -x "$VALIDATOR" ]] || { echo "validate: no validator at $VALIDATOR (run scripts/setup.sh)" >&2; exit 1; }
[[ -d "$BUNDLE" ]] || { echo "validate: no bundle at $BUNDLE" >&2; exit 1; }

status=0
for mode in normal extensive; do
    args=()
    [[ $mode == extensive ]] && args=(-e)
    log="$(mktemp)"
    "$VALIDATOR" "${args[@]}" "$BUNDLE" > "$log" 2>&1 || true

    result="$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -1 || true)"
    failed="$(awk '
        /^\[(Succeeded|XXXXXXX Failed)\]$/ { if ($0 ~ /Failed/) print name; next }
        /^\[[^]]+\]$/ { name = substr($0, 2, length($0) - 2) }
    ' "$log" | sort -u | paste -sd, -)"

    echo "validator ($mode): ${result#Result: }; failed: ${failed:-none}"
    if [[ -z "$result" ]]; then
        echo "validate: the validator did not finish ($mode)" >&2; tail -20 "$log" >&2; status=1
    elif [[ "$failed" != "$EXPECTED_FAILURES" ]]; then
        echo "validate: unexpected failures ($mode): '$failed' (expected only '$EXPECTED_FAILURES')" >&2
        grep -n "ERROR" "$log" >&2 || true
        status=1
    elif ! grep -q 'Programlist 000->Program 000: has no name' "$log"; then
        echo "validate: '$EXPECTED_FAILURES' failed for another reason ($mode)" >&2; status=1
    fi
    rm -f "$log"
done
exit $status
