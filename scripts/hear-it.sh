#!/usr/bin/env bash
# Makes the README's sounds and pictures: two synthetic inputs, the plucked
# bass example with its level plot and spectrogram, and the gallery of
# settings, each with its render and spectrogram.
#
#   scripts/hear-it.sh [DIR]     writes into DIR (default docs): pluck-bass.wav,
#                                synth-line.wav, pluck-bass-tovo.wav,
#                                pluck-bass.png, pluck-bass-spectrogram.png and
#                                gallery/NAME.{wav,png}
#   scripts/hear-it.sh --list    the gallery: NAME, INPUT and settings per line
#   scripts/hear-it.sh --example the example's settings
#   TOVO_RENDER=PATH             another tovo-render than the build's
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# NAME  INPUT  SETTINGS. The README shows each with its command line; the
# first five share the plucked bass and a quick sweep and add one thing at a time.
GALLERY=(
    "sweep-gentle      pluck-bass.wav  --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=0.9"
    "sweep-resonant    pluck-bass.wav  --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=10"
    "plus-octave       pluck-bass.wav  --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=6 --set oct=0.7"
    "plus-sub          pluck-bass.wav  --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=6 --set oct=0.7 --set sub=0.7"
    "plus-square       pluck-bass.wav  --set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=6 --set oct=0.7 --set sub=0.7 --set sqr=0.35"
    "slow-high-trigger synth-line.wav  --set trigger=0.3 --set start=120 --set stop=4000 --set rate=1500 --set res=8"
)

# The plucked bass example's settings.
EXAMPLE="--set trigger=0.1 --set start=150 --set stop=2500 --set rate=250 --set res=6 --set sub=0.5"

case "${1:-}" in
    --list)    printf '%s\n' "${GALLERY[@]}"; exit 0 ;;
    --example) echo "$EXAMPLE"; exit 0 ;;
esac

DIR="${1:-$ROOT/docs}"
RENDER="${TOVO_RENDER:-$ROOT/build/tools/tovo-render}"
mkdir -p "$DIR/gallery"

python3 "$ROOT/scripts/make-pluck-bass.py" "$DIR/pluck-bass.wav"
python3 "$ROOT/scripts/make-synth-line.py" "$DIR/synth-line.wav"

# shellcheck disable=SC2086 # the settings are words
"$RENDER" "$DIR/pluck-bass.wav" "$DIR/pluck-bass-tovo.wav" $EXAMPLE \
    --plot "$DIR/pluck-bass.png" --spectrogram "$DIR/pluck-bass-spectrogram.png" --overwrite

for entry in "${GALLERY[@]}"; do
    read -r name input settings <<< "$entry"
    # shellcheck disable=SC2086 # the settings are words
    "$RENDER" "$DIR/$input" "$DIR/gallery/$name.wav" $settings --spectrogram "$DIR/gallery/$name.png" --overwrite
done
