#!/usr/bin/env python3
"""Draws the program's icon into ondrix.ico: one design in two images,
32x32 for the large views and 16x16 for the small ones and the title bar,
both in 16 colours.  Run it again after changing the design; the .ico file
is committed."""
import os
import struct

# The 16-colour palette (red, green, blue), the classic order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
NAVY, BLUE, YELLOW, SILVER = 4, 12, 11, 7


def ring(x, y, cx, cy, outer, inner):
    d = (x - cx) ** 2 + (y - cy) ** 2
    return inner ** 2 <= d <= outer ** 2


def archive_icon(size):
    """A blue tile with a yellow ring (the O of Ondrix) and a zipper, drawn
    for a square of `size` pixels."""
    last = size - 1
    edge = size // 16             # transparent margin: 2 pixels at 32, 1 at 16
    middle = last / 2
    outer, inner = size * 0.33, size * 0.2

    def draw(x, y):
        if not (edge <= x <= last - edge and edge <= y <= last - edge):
            return None
        if x in (edge, last - edge) or y in (edge, last - edge):
            return NAVY
        teeth = size // 8         # the zipper's width: 4 pixels at 32, 2 at 16
        left = size // 2 - teeth // 2
        if left <= x < left + teeth and 2 * edge <= y <= last - 2 * edge and \
                (y + (x >= left + teeth // 2)) % 2 == 0:
            return SILVER
        if ring(x, y, middle, middle, outer, inner):
            return YELLOW
        return BLUE
    return draw


def image(size, draw):
    """One icon image: the header, the palette, the colour bits and the mask,
    rows bottom-up."""
    rows_xor = []
    rows_and = []
    mask_row = (size + 31) // 32 * 4
    for y in range(size - 1, -1, -1):
        xor = bytearray()
        for x in range(0, size, 2):
            a, b = draw(x, y), draw(x + 1, y)
            xor.append(((a or 0) << 4) | (b or 0))
        bits = bytearray(mask_row)
        for x in range(size):
            if draw(x, y) is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows_xor.append(bytes(xor))
        rows_and.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + b"".join(rows_xor) + b"".join(rows_and)


def ico(sizes):
    images = [image(size, archive_icon(size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "ondrix.ico"), "wb") as f:
        f.write(ico((32, 16)))


if __name__ == "__main__":
    main()
