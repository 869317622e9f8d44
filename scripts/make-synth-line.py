#!/usr/bin/env python3
"""Writes a synthetic lead line: a stereo WAV file to try tovo on.

    scripts/make-synth-line.py OUTPUT.wav [--rate 48000]

A sawtooth (PolyBLEP, so without aliasing whistles) through a gentle one-pole
low-pass, two bars of an A minor phrase at 110 BPM. The accented notes
follow a rest; the others are quieter and most of them run legato into the
next, so that a high trigger lets them through. The two channels are detuned
by a few cents. No randomness: always the same samples.
"""

import argparse
import math
import struct
import sys
import wave

BPM = 110.0
# (MIDI note, length in beats, level, rest after it in beats). A rest lets
# the level fall; a note without one runs straight into the next.
PHRASE = [
    (57, 0.75, 1.0, 0.25), (60, 0.5, 0.45, 0.0), (64, 0.5, 0.45, 0.0), (62, 0.75, 0.45, 0.25),
    (69, 1.0, 1.0, 0.5), (67, 0.5, 0.45, 0.0), (64, 0.5, 0.45, 0.0), (65, 0.5, 0.45, 0.0),
    (57, 1.5, 1.0, 0.5),
]


def saw_line(rate, detune_cents):
    """The phrase as one sawtooth voice: phase runs on across legato notes."""
    beat = 60.0 / BPM
    out = []
    phase = 0.0
    level = 0.0
    smoothed = 0.0
    glide = 1.0 - math.exp(-1.0 / (0.005 * rate))
    fall = math.exp(-1.0 / (0.008 * rate))
    for note, length, target, rest in PHRASE:
        frequency = 440.0 * 2.0 ** ((note - 69 + detune_cents / 100.0) / 12.0)
        increment = frequency / rate
        for n in range(int(length * beat * rate)):
            # A 5 ms glide between levels: accents jump, legato notes do not stop.
            level += (target - level) * glide
            value = 2.0 * phase - 1.0
            # PolyBLEP: round off the step where the phase wraps.
            if phase < increment:
                t = phase / increment
                value -= t + t - t * t - 1.0
            elif phase > 1.0 - increment:
                t = (phase - 1.0) / increment
                value -= t * t + t + t + 1.0
            phase += increment
            if phase >= 1.0:
                phase -= 1.0
            smoothed += 0.35 * (value * level - smoothed)
            out.append(smoothed)
        # A rest: the note is released over 40 ms, then silence.
        release = int(0.04 * rate)
        for n in range(int(rest * beat * rate)):
            level = level * fall if n < release else 0.0
            value = 2.0 * phase - 1.0
            phase = (phase + increment) % 1.0
            smoothed += 0.35 * (value * level - smoothed)
            out.append(smoothed)
    out += [0.0] * int(0.3 * rate)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--rate", type=int, default=48000)
    args = parser.parse_args()

    left, right = saw_line(args.rate, -4.0), saw_line(args.rate, 4.0)
    peak = max(max(abs(s) for s in left), max(abs(s) for s in right)) or 1.0
    scale = 0.6 / peak * 32767

    frames = bytearray()
    for l, r in zip(left, right):
        frames += struct.pack("<hh", int(round(l * scale)), int(round(r * scale)))

    with wave.open(args.output, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(args.rate)
        out.writeframes(bytes(frames))

    print(f"wrote {args.output}: {len(left) / args.rate:.2f} s, 2 channels, {args.rate} Hz, 16-bit")


if __name__ == "__main__":
    sys.exit(main())
