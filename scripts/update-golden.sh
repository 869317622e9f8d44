#!/usr/bin/env bash
# Rewrites tests/golden/engine-output.txt from the engine as built: for a
# change that is meant to alter the sound. Commit the new file with the
# change and say why; a change to how the engine is written must instead
# keep every fingerprint (the engine tests hold it to them).
#
#   scripts/update-golden.sh [BUILD_DIR]     default: build
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
TESTS="$BUILD/tests/tovo_engine_tests"
GOLDEN="$ROOT/tests/golden/engine-output.txt"

die() { echo "update-golden: $*" >&2; exit 1; }

[[ -x "$TESTS" ]] || die "no engine tests at $TESTS (build first: scripts/setup.sh, or cmake --build $BUILD)"

with_display() {
    if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a "$@"; fi
}

new="$(mktemp "$GOLDEN.XXXXXX")"
trap 'rm -f "$new"' EXIT

# The header comments stay; every case prints its name and fingerprint.
grep '^#' "$GOLDEN" > "$new" || die "cannot read the header of $GOLDEN"
printed="$(TOVO_PRINT_GOLDEN=1 with_display "$TESTS" --gtest_filter='Table/EngineGolden.*')" \
    || die "the engine tests failed while printing (is the build current?)"
grep -E '^[A-Za-z]+_[0-9]+Hz_' <<< "$printed" >> "$new" || die "the engine tests printed no fingerprints"

old_cases="$(grep -vc '^#' "$GOLDEN" || true)"
new_cases="$(grep -vc '^#' "$new")"
echo "update-golden: $new_cases cases (was $old_cases)"

mv "$new" "$GOLDEN" || die "cannot replace $GOLDEN"
trap - EXIT
git -C "$ROOT" diff --stat -- "$GOLDEN" 2>/dev/null || true
