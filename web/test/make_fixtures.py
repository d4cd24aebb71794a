#!/usr/bin/python3
"""Writes the small pictures of web/test/fixtures/ that the page tests turn
into IMG files (python3-pil). Run from the repository root:
    /usr/bin/python3 web/test/make_fixtures.py
"""
from PIL import Image

OUT = "web/test/fixtures/"

# Five colours no IMG header holds: the converter refuses the palette and
# names --depth 24.
five = Image.new("P", (40, 30))
five.putpalette([200, 30, 30, 30, 160, 60, 20, 40, 200, 240, 200, 20, 90, 20, 120])
for y in range(30):
    for x in range(40):
        five.putpixel((x, y), (x // 8 + y // 10) % 5)
five.save(OUT + "five-colours.png")

# An 8-bit grey wedge: 8 bits per pixel with the grey ramp.
grey = Image.new("L", (64, 48))
for y in range(48):
    for x in range(64):
        grey.putpixel((x, y), (x * 4 + y) % 256)
grey.save(OUT + "grey-wedge.png")

# Colour with alpha, which the converter drops: 24 bits.
rgba = Image.new("RGBA", (48, 32))
for y in range(32):
    for x in range(48):
        rgba.putpixel((x, y), (x * 5, y * 8, (x * y) % 256, 255 if (x + y) % 3 else 128))
rgba.save(OUT + "colour-alpha.png")

# A picture only the browser decodes here; the page makes a binary PPM of
# it, as this PPM beside it.
rgb = Image.new("RGB", (36, 20))
for y in range(20):
    for x in range(36):
        rgb.putpixel((x, y), ((x * 7) % 256, (y * 13) % 256, ((x + y) * 5) % 256))
rgb.save(OUT + "bitmap.bmp")
rgb.save(OUT + "bitmap.ppm")

with open(OUT + "notes.txt", "w") as f:
    f.write("These are notes, not a picture.\n")
