#!/usr/bin/env bash
# Makes the README's example: a synthetic plucked bass line, tovo's render of
# it and the level plot of the two.
#
#   scripts/hear-it.sh [DIR]     writes DIR/pluck-bass.wav, DIR/pluck-bass-tovo.wav
#                                and DIR/pluck-bass.png (DIR defaults to docs)
#   TOVO_RENDER=PATH             another tovo-render than the build's
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${1:-$ROOT/docs}"

python3 "$ROOT/scripts/make-pluck-bass.py" "$DIR/pluck-bass.wav"
"${TOVO_RENDER:-$ROOT/build/tools/tovo-render}" "$DIR/pluck-bass.wav" "$DIR/pluck-bass-tovo.wav" \
    --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=6 --set sub=0.5 \
    --plot "$DIR/pluck-bass.png" --overwrite
