"""32-bit float WAV files, as Ardour bounces them and tovo-render --float writes them."""
import struct


def read(path):
    """Returns (rate, channels), channels a list of lists of floats."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, count, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise ValueError(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
    frames = len(samples) // (4 * count)
    flat = struct.unpack(f"<{frames * count}f", samples[:frames * count * 4])
    return rate, [list(flat[c::count]) for c in range(count)]


def write(path, rate, channels):
    count, frames = len(channels), len(channels[0])
    flat = [channels[c][i] for i in range(frames) for c in range(count)]
    body = struct.pack(f"<{len(flat)}f", *flat)
    fmt = struct.pack("<HHIIHH", 3, count, rate, rate * 4 * count, 4 * count, 32)
    fact = struct.pack("<I", frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(fact) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"fact" + struct.pack("<I", len(fact)) + fact)
        f.write(b"data" + struct.pack("<I", len(body)) + body)
