#!/usr/bin/env python3
"""Deterministic mutations of a corpus, for the CI fuzzing gate.

    mutate.py --seed S --count N --out DIR CORPUS_DIR...

Writes N inputs to DIR, each a corpus file changed by one to four mutations
drawn from a generator seeded with S: the same seed, corpus and count give the
same files on any machine. A libFuzzer binary then runs each of them once
(-runs=0), so the gate's outcome never depends on speed, timing or coverage
that other threads touch.
"""
import argparse
import os
import random

# Tokens that have found faults in parsers of numbers, XML and binary framing.
TOKENS = [b"e9701976776", b"e-999999999999", b"1" + b"0" * 400, b"nan", b"inf", b"-", b"<?x?>", b"]]>",
          b"<!--", b"&#0;", b"&amp;", b"\xff\xfe", b"\xc0\x80", b"\x00", b"VC2!", b"VST3", b"List", b"Comp",
          b"JUCEPrivateData", b"\xff\xff\xff\x7f", b"\x04\xff\xff\xff\x7f", b'value="', b'id="start"']


def mutate(rng, data, others):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(8)
        pos = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            data[min(pos, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif kind == 1 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif kind == 2:
            data[pos:pos] = rng.choice(TOKENS)
        elif kind == 3 and data:
            del data[pos:pos + rng.randint(1, 64)]
        elif kind == 4:
            data = data[:pos]
        elif kind == 5 and data:
            start = rng.randrange(len(data))
            data[pos:pos] = data[start:start + rng.randint(1, 128)]
        elif kind == 6 and others:
            other = rng.choice(others)
            data = data[:pos] + other[rng.randrange(len(other) + 1):]
        elif kind == 7 and len(data) >= 4:
            at = rng.randrange(len(data) - 3)
            data[at:at + 4] = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\xff\xff\xff\x7f",
                                           rng.randbytes(4)])
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("corpus", nargs="+")
    args = parser.parse_args()

    files = sorted(os.path.join(d, f) for d in args.corpus for f in os.listdir(d)
                   if os.path.isfile(os.path.join(d, f)))
    corpus = [open(f, "rb").read() for f in files]
    if not corpus:
        parser.error("the corpus is empty")

    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    for i in range(args.count):
        with open(os.path.join(args.out, f"m{i:07d}"), "wb") as f:
            f.write(mutate(rng, rng.choice(corpus), corpus))


if __name__ == "__main__":
    main()
