#!/usr/bin/python3
"""Renders the sample game's texture font from DejaVu Sans (Debian package fonts-dejavu-core).

Writes defaultFont.png (one 8-bit coverage value per texel, square cells row by row from the
top left) and defaultFont.xml (the font description) into the given folder, by default
sample/shared/font/ of this repository. The output is committed; run this again after changing
the character set or the metrics. Needs python3-pil.

Layout: cell 0 is the placeholder drawn for missing characters; the regular glyphs follow; the
second half of the cells holds the bold forms of the first half in the same order.
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/"
REGULAR = FONT_FOLDER + "DejaVuSans.ttf"
BOLD = FONT_FOLDER + "DejaVuSans-Bold.ttf"

CELL = 32          # cell width and height in texels
COLUMNS = 16
POINT_SIZE = 24    # pixels of the em square
BASELINE = 25      # texel row of the glyph baseline, counted from the cell top
LEFT = 1           # texel column where the pen starts
MONOSPACE_WIDTH = 0.6

# Character ranges (first code, count) in cell order after the placeholder.
RANGES = [
    (0x20, 95),    # printable ASCII
    (0xA0, 96),    # Latin-1 supplement
    (0x20AC, 1),   # euro sign
    (0x2013, 2),   # en and em dash
    (0x2018, 2),   # single quotation marks
    (0x201C, 2),   # double quotation marks
    (0x2022, 1),   # bullet
    (0x2026, 1),   # ellipsis
]
# Advances of the characters without ink, as fractions of the cell width (an empty cell would
# otherwise advance 0.7 of it): space, no-break space, soft hyphen.
FORCED_WIDTHS = [(0x20, 0.3), (0xA0, 0.3), (0xAD, 0.0)]


def regular_cell_count():
    used = 1 + sum(count for _, count in RANGES)
    return (used + COLUMNS - 1) // COLUMNS * COLUMNS  # whole rows, so bold starts a row


def draw_placeholder(draw, x, y):
    draw.rectangle([x + 4, y + 6, x + 19, y + BASELINE - 1], outline=255, width=2)


def draw_glyph(draw, font, code, x, y):
    draw.text((x + LEFT, y + BASELINE), chr(code), font=font, fill=255, anchor="ls")


def render(folder):
    half = regular_cell_count()
    rows = 2 * half // COLUMNS
    image = Image.new("L", (COLUMNS * CELL, rows * CELL), 0)
    draw = ImageDraw.Draw(image)
    fonts = [ImageFont.truetype(REGULAR, POINT_SIZE), ImageFont.truetype(BOLD, POINT_SIZE)]

    def origin(cell):
        return cell % COLUMNS * CELL, cell // COLUMNS * CELL

    for offset in (0, half):
        draw_placeholder(draw, *origin(offset))
    cell = 1
    for first, count in RANGES:
        for code in range(first, first + count):
            for offset, font in zip((0, half), fonts):
                draw_glyph(draw, font, code, *origin(cell + offset))
            cell += 1
    image.save(os.path.join(folder, "defaultFont.png"), optimize=True)

    maps = []
    cell = 1
    for first, count in RANGES:
        maps.append('    <map from="%d" to="%d" len="%d"/>' % (cell, first, count))
        cell += count
    widths = ['    <forceGlyphWidth from="%d" len="1" width="%g"/>' % (code, width)
              for code, width in FORCED_WIDTHS]
    text = "\n".join([
        '<?xml version="1.0" encoding="utf-8" standalone="no" ?>',
        "<!-- Glyphs of DejaVu Sans and DejaVu Sans Bold (fonts-dejavu-core), rendered by",
        "     scripts/make-font.py. Bitstream Vera and DejaVu font licence. -->",
        "<font>",
        "  <texture>defaultFont.png</texture>",
        "  <charWidth>%d</charWidth>" % CELL,
        "  <charHeight>%d</charHeight>" % CELL,
        "  <hasBold>true</hasBold>",
        "  <monoSpaceGlyphWidth>%g</monoSpaceGlyphWidth>" % MONOSPACE_WIDTH,
        '  <maps count="%d">' % len(maps),
        *maps,
        "  </maps>",
        '  <forceGlyphWidths count="%d">' % len(widths),
        *widths,
        "  </forceGlyphWidths>",
        "</font>",
        "",
    ])
    with open(os.path.join(folder, "defaultFont.xml"), "w", encoding="utf-8") as out:
        out.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "sample", "shared",
                                                                "font")
    os.makedirs(folder, exist_ok=True)
    render(folder)


if __name__ == "__main__":
    main()
