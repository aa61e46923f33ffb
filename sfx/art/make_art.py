#!/usr/bin/env python3
"""Draws the module's artwork: the application icon (16, 32 and 48 pixels,
16 colours, each image PNG-compressed as Windows reads them since Vista) and
the side bitmap of the dialogs (92 x 302 pixels, the size of the bitmap
control at 96 dpi, 8 bits per pixel run-length encoded so that it
stays small inside the module). Run from this folder: python3 make_art.py"""
import struct
import zlib

# ---- the glyph: a parcel with an arrow pointing into it ---------------------
# Regions in unit coordinates (u to the right, v downwards), later ones on top.
TRANSPARENT, BOX, LID, TAPE, ARROW = 0, 1, 2, 3, 4


def glyph_region(u, v):
    region = TRANSPARENT
    if 0.12 <= u <= 0.88 and 0.44 <= v <= 0.94:
        region = BOX
    if 0.06 <= u <= 0.94 and 0.36 <= v <= 0.50:
        region = LID
    if 0.44 <= u <= 0.56 and 0.36 <= v <= 0.94:
        region = TAPE
    # Arrow: a shaft and a head whose tip reaches into the lid.
    if 0.39 <= u <= 0.61 and 0.02 <= v <= 0.22:
        region = ARROW
    if 0.20 <= v <= 0.40:
        half_width = 0.30 * (0.40 - v) / 0.20
        if abs(u - 0.5) <= half_width:
            region = ARROW
    return region


def render_glyph(size):
    """Region of every pixel, sampled at the pixel centres."""
    return [[glyph_region((x + 0.5) / size, (y + 0.5) / size) for x in range(size)]
            for y in range(size)]


def with_outlines(regions, fill, outline):
    """Colour indices: a region's pixels next to another region get its outline."""
    size_y, size_x = len(regions), len(regions[0])
    pixels = []
    for y in range(size_y):
        row = []
        for x in range(size_x):
            region = regions[y][x]
            if region == TRANSPARENT:
                row.append(None)
                continue
            edge = False
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < size_x and 0 <= ny < size_y) or regions[ny][nx] < region:
                    edge = True
            row.append(outline[region] if edge else fill[region])
        pixels.append(row)
    return pixels


# ---- the icon ---------------------------------------------------------------
ICON_PALETTE = [
    (0, 0, 0), (92, 52, 20), (168, 108, 52), (214, 164, 100),
    (236, 206, 120), (20, 44, 120), (40, 96, 200), (120, 170, 240),
    (255, 255, 255), (128, 128, 128), (0, 0, 0), (0, 0, 0),
    (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0),
]
ICON_FILL = {BOX: 2, LID: 3, TAPE: 4, ARROW: 6}
ICON_OUTLINE = {BOX: 1, LID: 1, TAPE: 1, ARROW: 5}


def png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def icon_image(size):
    """A 4-bit indexed PNG: index 0 is transparent, the others opaque; only
    the colours used are stored."""
    pixels = with_outlines(render_glyph(size), ICON_FILL, ICON_OUTLINE)
    colours = 1 + max(max(ICON_FILL.values()), max(ICON_OUTLINE.values()))
    raw = b''
    for row in pixels:
        nibbles = [0 if p is None else p for p in row]
        raw += b'\0' + bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
    palette = b''.join(struct.pack('BBB', *rgb) for rgb in ICON_PALETTE[:colours])
    return (b'\x89PNG\r\n\x1a\n' +
            png_chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 4, 3, 0, 0, 0)) +
            png_chunk(b'PLTE', palette) + png_chunk(b'tRNS', b'\0') +
            png_chunk(b'IDAT', zlib.compress(raw, 9)) + png_chunk(b'IEND', b''))


def write_icon(path, sizes):
    images = [icon_image(size) for size in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        directory += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    with open(path, 'wb') as f:
        f.write(directory + b''.join(images))


# ---- the side bitmap ----------------------------------------------------------
SIDE_WIDTH, SIDE_HEIGHT = 92, 302
BANDS = 10  # shades of the background, darkest at the top
SIDE_PALETTE = [(int(16 + 40 * i / (BANDS - 1)), int(40 + 90 * i / (BANDS - 1)),
                 int(96 + 140 * i / (BANDS - 1))) for i in range(BANDS)]
SIDE_PALETTE += [(92, 52, 20), (168, 108, 52), (214, 164, 100), (236, 206, 120),
                 (255, 255, 255), (200, 224, 255)]
SIDE_FILL = {BOX: BANDS + 1, LID: BANDS + 2, TAPE: BANDS + 3, ARROW: BANDS + 5}
SIDE_OUTLINE = {BOX: BANDS, LID: BANDS, TAPE: BANDS, ARROW: BANDS + 4}
GLYPH_SIZE, GLYPH_LEFT, GLYPH_TOP = 64, 14, 24


def side_pixels():
    rows = []
    for y in range(SIDE_HEIGHT):
        band = y * BANDS // SIDE_HEIGHT
        rows.append([band] * SIDE_WIDTH)
    glyph = with_outlines(render_glyph(GLYPH_SIZE), SIDE_FILL, SIDE_OUTLINE)
    for gy in range(GLYPH_SIZE):
        for gx in range(GLYPH_SIZE):
            if glyph[gy][gx] is not None:
                rows[GLYPH_TOP + gy][GLYPH_LEFT + gx] = glyph[gy][gx]
    # A light rule under the glyph.
    for x in range(10, SIDE_WIDTH - 10):
        rows[GLYPH_TOP + GLYPH_SIZE + 10][x] = BANDS + 5
    return rows


def rle8(rows):
    """Encoded mode only: (count, index) pairs, end of line, end of bitmap."""
    data = bytearray()
    for row in reversed(rows):  # bottom-up
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and row[x + run] == row[x] and run < 255:
                run += 1
            data += bytes((run, row[x]))
            x += run
        data += b'\0\0'
    data[-2:] = b'\0\1'
    return bytes(data)


def write_side_bitmap(path):
    bits = rle8(side_pixels())
    colours = len(SIDE_PALETTE)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in SIDE_PALETTE)
    info = struct.pack('<IiiHHIIiiII', 40, SIDE_WIDTH, SIDE_HEIGHT, 1, 8, 1, len(bits),
                       3780, 3780, colours, 0)  # 1 = BI_RLE8
    offset = 14 + len(info) + len(palette)
    file_header = struct.pack('<2sIHHI', b'BM', offset + len(bits), 0, 0, offset)
    with open(path, 'wb') as f:
        f.write(file_header + info + palette + bits)


if __name__ == '__main__':
    write_icon('tuv-sfx.ico', [48, 32, 16])
    write_side_bitmap('side.bmp')
