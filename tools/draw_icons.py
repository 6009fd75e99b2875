#!/usr/bin/env python3
"""Draws the application's icons: a rounded square in the brand gradient
(#1e3a8a to #3b82f6, top left to bottom right) with a white "V".

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 by 256),
icons/icon.icns and icons/icon.ico (both holding PNG entries). Run by hand when
the mark changes; the output is kept in the repository.

Usage: draw_icons.py [--out DIR]   (default: the icons folder beside tools/)
"""
import argparse
import math
import struct
import zlib
from pathlib import Path

DARK = (0x1E, 0x3A, 0x8A)
LIGHT = (0x3B, 0x82, 0xF6)
SAMPLES = 4  # per axis, for anti-aliasing


def rounded_square_distance(x, y, half, radius):
    """Signed distance (negative inside) from a centred rounded square."""
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def shade(u, v):
    """Colour at unit coordinates (0..1, y down): (r, g, b, a) as floats 0..1."""
    x, y = u - 0.5, v - 0.5
    if rounded_square_distance(x, y, 0.46, 0.11) > 0:
        return (0.0, 0.0, 0.0, 0.0)
    t = min(max((u + v) / 2.0, 0.0), 1.0)
    base = [(d + (l - d) * t) / 255.0 for d, l in zip(DARK, LIGHT)]
    # The "V": two strokes meeting at the bottom, drawn as capsules.
    stroke = 0.075
    left = segment_distance(u, v, 0.29, 0.27, 0.5, 0.73)
    right = segment_distance(u, v, 0.71, 0.27, 0.5, 0.73)
    if min(left, right) <= stroke:
        return (1.0, 1.0, 1.0, 1.0)
    return (*base, 1.0)


def draw(size):
    """RGBA rows of an icon of size by size pixels, straight (not premultiplied) alpha."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (px + (sx + 0.5) / SAMPLES) / size
                    v = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / n
            if alpha <= 0:
                row += b"\0\0\0\0"
                continue
            colour = [min(255, round(c / acc[3] * 255)) for c in acc[:3]]
            row += bytes(colour) + bytes([min(255, round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp=4):
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (x - predictor) & 0xFF
    return bytes(out)


def png(size, rows):
    """An 8-bit RGBA, non-interlaced PNG; each row takes the filter with the smallest sum."""
    raw = bytearray()
    prev = bytes(size * 4)
    for row in rows:
        candidates = [filter_row(k, row, prev) for k in range(5)]
        kind = min(range(5), key=lambda k: sum(x if x < 128 else 256 - x for x in candidates[k]))
        raw.append(kind)
        raw += candidates[kind]
        prev = row

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icns(entries):
    """An ICNS container; entries are (four-letter type, PNG bytes)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    """An ICO file with PNG entries; images are (size, PNG bytes)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    directory = b""
    for size, data in images:
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + directory + b"".join(data for _, data in images)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent.parent / "icons"))
    out = Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    pngs = {size: png(size, draw(size)) for size in (16, 32, 48, 64, 128, 256)}
    (out / "32x32.png").write_bytes(pngs[32])
    (out / "128x128.png").write_bytes(pngs[128])
    (out / "128x128@2x.png").write_bytes(pngs[256])
    (out / "icon.icns").write_bytes(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]),
                                          (b"icp6", pngs[64]), (b"ic07", pngs[128]),
                                          (b"ic08", pngs[256])]))
    (out / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 32, 48, 64, 128, 256)]))


if __name__ == "__main__":
    main()
