#!/usr/bin/env python3
"""Draws the panel's compiled-in pictures as small PNG files (simple shapes, no artwork)."""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def write_png(name, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


CLEAR = (0, 0, 0, 0)
DARK = (0x15, 0x06, 0x42, 255)
LIGHT = (0x56, 0x36, 0xA8, 255)


def scanner(x, y):
    # A sheet-fed scanner seen from the front: body, feeder tray and output slot.
    if 20 <= x < 108 and 60 <= y < 100:
        return mix(LIGHT, DARK, (y - 60) / 40)
    if 30 <= x < 98 and 30 <= y < 60 and (y - 30) * 2 >= (x - 30) // 4:
        return (0xC8, 0xC8, 0xD0, 255)
    if 28 <= x < 100 and 84 <= y < 88:
        return (0x20, 0x20, 0x20, 255)
    return CLEAR


def header(x, y):
    return mix(LIGHT, DARK, x / 399) if y < 38 else (0x12, 0x05, 0x36, 255)


def ring(cx, cy, r, w, x, y):
    return abs(math.hypot(x - cx, y - cy) - r) <= w


def set_icon(x, y):
    # A check mark.
    on = (abs((y - 10) - (x - 3)) <= 1 and 3 <= x <= 7) or (abs((y - 14) + (x - 7)) <= 1 and 7 <= x <= 13)
    return (0x20, 0x90, 0x30, 255) if on else CLEAR


def reset_icon(x, y):
    # A circular arrow: an open ring with a head.
    if ring(8, 8, 5, 1.0, x, y) and not (x > 8 and y < 7):
        return (0x30, 0x50, 0xB0, 255)
    if 9 <= x <= 13 and 1 <= y <= 5 and (x - 9) >= (y - 1) - 1:
        return (0x30, 0x50, 0xB0, 255)
    return CLEAR


def logo(x, y):
    # A "Z" in a rounded box.
    inside = 4 <= x < 92 and 4 <= y < 28
    if not inside:
        return CLEAR
    stroke = (6 <= y < 10 and 30 <= x < 66) or (22 <= y < 26 and 30 <= x < 66) or (
        10 <= y < 22 and abs((x - 30) - (66 - 30) * (22 - y) / 12) < 3)
    return (255, 255, 255, 255) if stroke else LIGHT


def app_icon(x, y):
    if ring(16, 16, 12, 2.0, x, y):
        return DARK
    if math.hypot(x - 16, y - 16) < 11:
        return mix(LIGHT, DARK, y / 31)
    return CLEAR


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    write_png("TT35.png", 128, 128, scanner)
    write_png("QZConnectorZendrel.png", 400, 40, header)
    write_png("Set.png", 16, 16, set_icon)
    write_png("Reset.png", 16, 16, reset_icon)
    write_png("QZLogoZendrel.png", 96, 32, logo)
    write_png("AppIcon2.png", 32, 32, app_icon)
