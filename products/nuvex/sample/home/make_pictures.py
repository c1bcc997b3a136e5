#!/usr/bin/env python3
"""Draws the sample home screen's pictures: small PNGs made from code."""
import math
import struct
import zlib


def write_png(path, width, height, pixel, alpha=False):
    channels = 4 if alpha else 3
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y)[:channels])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# A night-blue sky that turns teal towards the bottom.
write_png("background.png", 64, 64, lambda x, y: mix((10, 20, 60), (20, 110, 120), y / 63))

# A warm card with a light band across its upper third.
write_png("card.png", 64, 64,
          lambda x, y: (250, 240, 220) if 12 <= y < 22 else mix((240, 120, 30), (200, 60, 20), y / 63))


def ball(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    if d > 15.5:
        return (0, 0, 0, 0)
    shade = mix((180, 255, 160), (40, 160, 60), d / 15.5)
    return shade + (255,)


write_png("ball.png", 32, 32, ball, alpha=True)

# A violet button with a lighter rim.
write_png("button.png", 64, 32,
          lambda x, y: (200, 170, 255) if x < 3 or x > 60 or y < 3 or y > 28 else (110, 60, 200))

# Diagonal stripes for the masked strip.
write_png("stripes.png", 64, 64,
          lambda x, y: (255, 220, 60) if ((x + y) // 8) % 2 == 0 else (40, 40, 40))
