#!/usr/bin/python3
"""Renders the sample game's texture font from DejaVu Sans Mono (package fonts-dejavu-core).

Writes defaultFont.png (one 8-bit coverage value per texel, square cells row by row from the
top left) and defaultFont.xml (the font description) into the given folder, by default
sample/shared/font/ of this repository. The output is committed; run this again after changing
the character set or the metrics. Needs python3-pil.

Layout: cell 0 is the placeholder drawn for missing characters; the regular glyphs follow; the
second half of the cells holds the bold forms of the first half in the same order. Every
other row of cells stays empty.

The engine draws every character as a whole cell at the pen position and moves the pen by the
character's advance, in monospace mode by one fixed pitch. A fixed-pitch typeface keeps the
gaps between letters even in both modes (a proportional one, its glyphs at the cell's left,
leaves wide gaps after narrow letters at a fixed pitch). Small text samples the texture's
smaller mipmap levels, where a cell's border texels blend with the neighbouring cell's: ink
there would show as faint marks beside and above the letters. So the glyphs keep clear of the
left and right cell borders, and the empty rows keep the cells above and below free of ink
(the glyphs need nearly the whole cell height).
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_FOLDER = "/usr/share/fonts/truetype/dejavu/"
REGULAR = FONT_FOLDER + "DejaVuSansMono.ttf"
BOLD = FONT_FOLDER + "DejaVuSansMono-Bold.ttf"

CELL = 32          # cell width and height in texels
COLUMNS = 16
POINT_SIZE = 24    # pixels of the em square: ink from 22 above to 6 below the baseline
BASELINE = 25      # texel row of the glyph baseline, counted from the cell top
LEFT = 5           # texel column where the pen starts: ink from column 4 to 20
ADVANCE = 14 / CELL          # the typeface's pitch (14.45 texels), whole texels
MONOSPACE_WIDTH = 16 / CELL  # the monospace pitch, a little wider for small text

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
# Advances as fractions of the cell width, applied in order (first code, count, width): every
# character advances by the typeface's pitch (without them the engine takes 0.9 of the last
# ink column, and an empty cell such as the space 0.7 of the cell), except the soft hyphen,
# which is not drawn.
FORCED_WIDTHS = [(first, count, ADVANCE) for first, count in RANGES] + [(0xAD, 1, 0.0)]


def glyph_rows():
    used = 1 + sum(count for _, count in RANGES)
    return (used + COLUMNS - 1) // COLUMNS


def cell_of(index):
    """The cell of the index-th regular glyph (the placeholder is 0): rows 0, 2, 4, ..."""
    return index // COLUMNS * 2 * COLUMNS + index % COLUMNS


def map_runs():
    """(first cell, first code, count) for runs of consecutive codes within a row of cells."""
    runs = []
    index = 1
    for first, count in RANGES:
        for code in range(first, first + count):
            cell = cell_of(index)
            last = runs[-1] if runs else None
            if last and last[0] + last[2] == cell and last[1] + last[2] == code:
                runs[-1] = (last[0], last[1], last[2] + 1)
            else:
                runs.append((cell, code, 1))
            index += 1
    return runs


def draw_placeholder(draw, x, y):
    draw.rectangle([x + 4, y + 6, x + 19, y + BASELINE - 1], outline=255, width=2)


def draw_glyph(draw, font, code, x, y):
    draw.text((x + LEFT, y + BASELINE), chr(code), font=font, fill=255, anchor="ls")


def render(folder):
    rows = 4 * glyph_rows()  # a glyph row and an empty one, regular and bold
    half = rows // 2 * COLUMNS
    image = Image.new("L", (COLUMNS * CELL, rows * CELL), 0)
    draw = ImageDraw.Draw(image)
    fonts = [ImageFont.truetype(REGULAR, POINT_SIZE), ImageFont.truetype(BOLD, POINT_SIZE)]

    def origin(cell):
        return cell % COLUMNS * CELL, cell // COLUMNS * CELL

    for offset in (0, half):
        draw_placeholder(draw, *origin(offset))
    for first_cell, first_code, count in map_runs():
        for k in range(count):
            for offset, font in zip((0, half), fonts):
                draw_glyph(draw, font, first_code + k, *origin(first_cell + k + offset))
    image.save(os.path.join(folder, "defaultFont.png"), optimize=True)

    maps = ['    <map from="%d" to="%d" len="%d"/>' % run for run in map_runs()]
    widths = ['    <forceGlyphWidth from="%d" len="%d" width="%g"/>' % (code, count, width)
              for code, count, width in FORCED_WIDTHS]
    text = "\n".join([
        '<?xml version="1.0" encoding="utf-8" standalone="no" ?>',
        "<!-- Glyphs of DejaVu Sans Mono and DejaVu Sans Mono Bold (fonts-dejavu-core),",
        "     rendered by scripts/make-font.py. Bitstream Vera and DejaVu font licence. -->",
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
