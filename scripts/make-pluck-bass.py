#!/usr/bin/env python3
"""Writes a synthetic plucked bass line: a WAV file to try tovo on.

    scripts/make-pluck-bass.py OUTPUT.wav [--stereo] [--rate 44100] [--bits 16|24]

Karplus-Strong plucked strings (a noise burst circulating in a damped delay
line), two bars of an E minor riff at 96 BPM, each note muted before the
next. Always the same samples: the noise comes from a fixed seed.
"""

import argparse
import math
import random
import struct
import sys
import wave

BPM = 96.0
# (MIDI note, length in beats, rest after it in beats). Most notes leave a
# gap that lets the level fall; the legato pairs do not.
RIFF = [
    (28, 0.45, 0.55), (28, 0.45, 0.55), (40, 0.5, 0.0), (38, 0.5, 0.0), (31, 0.45, 0.55),
    (33, 0.45, 0.55), (28, 0.45, 0.55), (35, 0.5, 0.0), (33, 0.5, 0.0), (26, 0.9, 0.6),
]


def pluck(frequency, seconds, rate, rng):
    """One Karplus-Strong note, muted over its last 30 ms."""
    period = rate / frequency
    delay = max(2, int(period))
    fraction = period - delay
    # A soft pick: low-passed noise makes a rounder bass attack.
    line, previous = [], 0.0
    for _ in range(delay):
        previous = 0.55 * previous + 0.45 * rng.uniform(-1.0, 1.0)
        line.append(previous)

    count = int(seconds * rate)
    mute = int(0.03 * rate)
    out = []
    index = 0
    last = 0.0
    for n in range(count):
        current = line[index]
        # Averaging two neighbours low-passes the string; 0.993 sets its decay;
        # the fractional part of the period tunes it by linear interpolation.
        following = line[(index + 1) % delay]
        value = 0.993 * ((1.0 - fraction) * 0.5 * (current + following) + fraction * 0.5 * (last + current))
        last = current
        line[index] = value
        index = (index + 1) % delay
        gain = 1.0 if n < count - mute else (count - n) / mute
        out.append(current * gain)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--stereo", action="store_true", help="write two channels (the right one slightly quieter)")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--bits", type=int, choices=(16, 24), default=16)
    args = parser.parse_args()

    rng = random.Random(7)
    beat = 60.0 / BPM
    samples = []
    for note, length, rest in RIFF:
        frequency = 440.0 * 2.0 ** ((note - 69) / 12.0)
        samples += pluck(frequency, length * beat, args.rate, rng)
        samples += [0.0] * int(rest * beat * args.rate)
    samples += [0.0] * int(0.25 * args.rate)

    peak = max(abs(s) for s in samples) or 1.0
    scale = 0.7 / peak
    channels = 2 if args.stereo else 1
    full_scale = 2 ** (args.bits - 1) - 1

    frames = bytearray()
    for s in samples:
        for c in range(channels):
            value = int(round(s * scale * (0.8 if c == 1 else 1.0) * full_scale))
            if args.bits == 16:
                frames += struct.pack("<h", value)
            else:
                frames += struct.pack("<i", value)[:3]

    with wave.open(args.output, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(args.bits // 8)
        out.setframerate(args.rate)
        out.writeframes(bytes(frames))

    print(f"wrote {args.output}: {len(samples) / args.rate:.2f} s, {channels} channel(s), {args.rate} Hz, {args.bits}-bit")


if __name__ == "__main__":
    sys.exit(main())
