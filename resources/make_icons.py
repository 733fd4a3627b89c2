#!/usr/bin/env python3
"""Draws the program's two icons (32x32, 16 colours) into ondrix.ico and
ondrix_box.ico.  Run it again after changing a design; the .ico files are
committed."""
import os
import struct

# The 16-colour palette (red, green, blue), the classic order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, BLUE, YELLOW, SILVER = 0, 4, 12, 11, 7
SIZE = 32


def ring(x, y, cx, cy, outer, inner):
    d = (x - cx) ** 2 + (y - cy) ** 2
    return inner ** 2 <= d <= outer ** 2


def archive_icon(x, y):
    """A blue tile with a yellow ring (the O of Ondrix) and a zipper."""
    if not (2 <= x <= 29 and 2 <= y <= 29):
        return None
    if x in (2, 29) or y in (2, 29):
        return NAVY
    if 14 <= x <= 17 and 4 <= y <= 27 and (y + (x >= 16)) % 2 == 0:
        return SILVER
    if ring(x, y, 15.5, 15.5, 10.5, 6.5):
        return YELLOW
    return BLUE


def box_icon(x, y):
    """An open box with an arrow leaving it: the files being unpacked."""
    if 4 <= x <= 27 and 16 <= y <= 28:
        if x in (4, 27) or y in (16, 28):
            return BLACK
        return YELLOW
    if 13 <= x <= 18 and 8 <= y <= 18:
        return BLUE
    if 2 <= y <= 8 and abs(x - 15.5) <= y - 1.5:
        return BLUE
    return None


def ico(draw):
    rows_xor = []
    rows_and = []
    for y in range(SIZE - 1, -1, -1):   # bottom-up
        xor = bytearray()
        for x in range(0, SIZE, 2):
            a, b = draw(x, y), draw(x + 1, y)
            xor.append(((a or 0) << 4) | (b or 0))
        bits = bytearray(SIZE // 8)
        for x in range(SIZE):
            if draw(x, y) is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows_xor.append(bytes(xor))
        rows_and.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    image = header + palette + b"".join(rows_xor) + b"".join(rows_and)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("ondrix.ico", archive_icon), ("ondrix_box.ico", box_icon)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(ico(draw))


if __name__ == "__main__":
    main()
