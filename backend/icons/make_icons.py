#!/usr/bin/env python3
"""Draws the bundle icons of the program: the same teal disc with a white key-hole as the 16 x 16
default window icon built into the program, at the sizes an installer needs.

  python3 backend/icons/make_icons.py    writes 32x32.png, 128x128.png, 128x128@2x.png, icon.icns
                                         and icon.ico beside this script

Only the standard library: PNG is zlib-compressed rows, ICNS and ICO hold PNG images as they are.
"""
import os
import struct
import zlib

TEAL = (0x0F, 0x9D, 0x8A)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    """The share of the pixel (x, y) for which inside(px, py) holds, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def draw(size):
    """RGBA rows of the icon at size x size, scaled from the 16 x 16 design."""
    scale = size / 16.0
    centre = 8.0

    def disc(px, py):
        dx, dy = px / scale - centre, py / scale - centre
        return dx * dx + dy * dy <= 7.6 * 7.6

    def hole(px, py):
        dx, dy = px / scale - centre, py / scale - centre
        return (dx * dx + (dy + 1.5) ** 2 <= 2.2 * 2.2) or (abs(dx) <= 1.0 and -1.0 < dy < 4.5)

    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            alpha = coverage(disc, x, y)
            white = coverage(hole, x, y)
            colour = tuple(round(t * (1 - white) + w * white) for t, w in zip(TEAL, WHITE))
            row += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = draw(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(images):
    body = b""
    for kind, data in images:
        body += kind + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {size: png(size) for size in (16, 32, 64, 128, 256, 512)}
    outputs = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.icns": icns([(b"icp4", images[16]), (b"icp5", images[32]), (b"icp6", images[64]),
                           (b"ic07", images[128]), (b"ic08", images[256]), (b"ic09", images[512])]),
        "icon.ico": ico([(16, images[16]), (32, images[32]), (64, images[64]), (128, images[128]), (256, images[256])]),
    }
    for name, data in outputs.items():
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
