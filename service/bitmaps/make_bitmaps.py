#!/usr/bin/env python3
"""Writes the display pictures of the service program as 24-bit DIBs (bitmap resources without a
file header): the profile canvas, the text strips, the output-format icons and the default screen.
Run it from this folder after changing the artwork."""
import struct

WHITE, BLACK = (255, 255, 255), (0, 0, 0)


def dib(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b), y counted from the top."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in reversed(range(height)):  # rows bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + b"".join(rows))


def canvas(x, y):
    return BLACK if y == 46 else WHITE


def format_icon(colour):
    # A framed page with a coloured band across it.
    def pixel(x, y):
        if not (4 <= x <= 23 and 1 <= y <= 26):
            return WHITE
        if x in (4, 23) or y in (1, 26):
            return BLACK
        return colour if 14 <= y <= 20 else WHITE
    return pixel


def default_screen(x, y):
    # A frame with a bold bar and three blocks.
    if x in (0, 127) or y in (0, 95):
        return BLACK
    if 20 <= y <= 27 and 16 <= x <= 111:
        return BLACK
    for left in (24, 56, 88):
        if 44 <= y <= 75 and left <= x < left + 16:
            return BLACK
    return WHITE


dib("lcd_canvas_202.dib", 128, 96, canvas)
for name, w, h in (("lcd_resolution_206.dib", 96, 16), ("lcd_format_name_213.dib", 24, 10),
                   ("lcd_profile_name_216.dib", 92, 32), ("lcd_mode_218.dib", 96, 16),
                   ("lcd_paper_220.dib", 96, 16)):
    dib(name, w, h, lambda x, y: WHITE)
for ident, colour in ((208, (0, 128, 0)), (209, (128, 0, 128)), (210, (0, 0, 192)), (211, (192, 0, 0)),
                      (212, (0, 128, 128)), (214, (128, 128, 0)), (215, (64, 64, 64))):
    dib("lcd_format_icon_%d.dib" % ident, 28, 28, format_icon(colour))
dib("lcd_default_221.dib", 128, 96, default_screen)
