#!/usr/bin/env python3
"""Draws the program's logo (PNG) and built-in icon (ICO with PNG entries).

usage: gen_icons.py LOGO.png ICON.ico

The outputs are committed; run this only to change the picture.
"""
import struct
import sys
import zlib

BLUE = (47, 128, 237)
DARK = (35, 104, 217)
WHITE = (255, 255, 255)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(u, v):
    """Colour (r, g, b, a) at the unit-square point (u, v)."""
    if not inside_rounded(u, v, 0.02, 0.02, 0.98, 0.98, 0.2):
        return (0, 0, 0, 0)
    t = v
    base = tuple(round(BLUE[i] * (1 - t) + DARK[i] * t) for i in range(3))
    # A page with three text lines and a "q" tail drawn as a ring with a stem.
    if inside_rounded(u, v, 0.22, 0.18, 0.78, 0.82, 0.06):
        page = (245, 248, 255)
        for y0 in (0.27, 0.37):
            if inside_rounded(u, v, 0.31, y0, 0.69, y0 + 0.05, 0.025):
                return BLUE + (255,)
        ring = (u - 0.44) ** 2 + (v - 0.59) ** 2
        if 0.07 ** 2 <= ring <= 0.115 ** 2:
            return BLUE + (255,)
        if inside_rounded(u, v, 0.51, 0.48, 0.56, 0.77, 0.02):
            return BLUE + (255,)
        return page + (255,)
    return base + (255,)


def render(size, ss=4):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (ss * ss)
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(a))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(png(160))
    with open(sys.argv[2], "wb") as f:
        f.write(ico([16, 32, 48, 256]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
