#!/usr/bin/env bash
# Keeps what this release saves as fixtures for every later one: a state blob
# and a .vstpreset written by tovo-render, an Ardour 7.3 session and an Ardour
# 8.12 session (in the Debian 13 root, with this build's .deb), each with every
# parameter off its default, in tests/fixtures/VERSION/ with the values each
# restores and its render of a short input. Run once per release, as root,
# after scripts/setup.sh and scripts/package.sh;
# tests/fixtures/check_saved_work.py checks them ever after.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RENDER="$ROOT/build/tools/tovo-render"
BUNDLE="$ROOT/build/tovo_artefacts/Release/VST3/tovo.vst3"
VERSION="$(sed -n 's/^project(tovo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
DIR="$ROOT/tests/fixtures/$VERSION"

[[ -n "$VERSION" ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
[[ ! -e "$DIR" ]] || { echo "$DIR exists: what a release saved is never made again" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$DIR/ardour-7.3" "$DIR/ardour-8.12"

# A quarter second of plucks with a rest, stereo and mono, 16-bit at 48 kHz.
python3 - "$DIR" <<'PY'
import math, struct, sys, wave
for name, channels in (("input.wav", 2), ("input-mono.wav", 1)):
    with wave.open(f"{sys.argv[1]}/{name}", "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(48000)
        frames = bytearray()
        for i in range(12000):
            t = i / 48000.0
            since = math.fmod(t, 0.125)
            v = 0.7 * math.exp(-since * 30.0) * math.sin(2 * math.pi * 82.4 * since) if since < 0.09 else 0.0
            for c in range(channels):
                frames += struct.pack("<h", int(round(v * (1.0 if c == 0 else 0.6) * 32767)))
        w.writeframes(bytes(frames))
PY

"$RENDER" --plugin "$BUNDLE" "$DIR/input.wav" "$work/blob.wav" --quiet --save-state "$DIR/tovo.state" \
    --set trigger=0.02 --set attack=40 --set dry=0.6 --set oct=0.3 --set sub=0.4 --set sqr=0.2 \
    --set res=6 --set start=200 --set stop=3500 --set rate=150 --set out=-3
"$RENDER" --plugin "$BUNDLE" "$DIR/input.wav" "$work/preset.wav" --quiet --save-state "$DIR/tovo.vstpreset" \
    --set trigger=0.1 --set attack=12 --set dry=0.9 --set oct=0.6 --set sub=0.25 --set sqr=0.45 \
    --set res=9.5 --set start=450 --set stop=1800 --set rate=700 --set out=2.5

# Ardour's own session: stereo and mono tracks, strict I/O on and off.
python3 "$ROOT/tests/ardour/ardour_check.py" --bundle "$BUNDLE" --render "$RENDER" --period 1024 --keep "$work/ardour" >/dev/null
cp "$work/ardour/session-1024/tovo-check.ardour" "$DIR/ardour-7.3/tovo-check.ardour"
"$ROOT/tests/debian13/run_in_root.sh" "$("$ROOT/scripts/debian13-root.sh" path)" "$ROOT" "$ROOT/build/packages" bash -c \
    'dpkg -i /pkg/tovo_*_amd64.deb >/dev/null
     python3 -B /src/tests/ardour/ardour_check.py --ardour-version 8 --bundle /usr/lib/vst3/tovo.vst3 \
         --render /usr/bin/tovo-render --period 1024 --keep /tmp/ardour >/dev/null
     cat /tmp/ardour/session-1024/tovo-check.ardour' > "$DIR/ardour-8.12/tovo-check.ardour"

cat > "$DIR/manifest.txt" <<TXT
# What tovo $VERSION saved (scripts/make-saved-work.sh): NAME SOURCE INPUT
blob                      tovo.state                                input.wav
blob-mono                 tovo.state                                input-mono.wav
preset                    tovo.vstpreset                            input.wav
ardour-7.3-stereo-strict  ardour-7.3/tovo-check.ardour#stereo-strict input.wav
ardour-7.3-stereo-loose   ardour-7.3/tovo-check.ardour#stereo-loose  input.wav
ardour-7.3-mono-strict    ardour-7.3/tovo-check.ardour#mono-strict   input-mono.wav
ardour-7.3-mono-loose     ardour-7.3/tovo-check.ardour#mono-loose    input.wav
ardour-8.12-stereo-strict ardour-8.12/tovo-check.ardour#stereo-strict input.wav
ardour-8.12-stereo-loose  ardour-8.12/tovo-check.ardour#stereo-loose  input.wav
ardour-8.12-mono-strict   ardour-8.12/tovo-check.ardour#mono-strict   input-mono.wav
ardour-8.12-mono-loose    ardour-8.12/tovo-check.ardour#mono-loose    input.wav
TXT

python3 "$ROOT/tests/fixtures/check_saved_work.py" --render "$RENDER" --bundle "$BUNDLE" --record "$VERSION"
echo "made $DIR"
