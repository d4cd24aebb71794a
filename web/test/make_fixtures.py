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

# A logo on a transparent ground, as GIF (one transparent palette entry)
# and as WebP (lossless, its alpha 0 or 255), which the browser decodes
# here; and a WebP of partly transparent pixels, whose colours a canvas
# would round.
logo = Image.new("P", (40, 30))
logo.putpalette([0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255])
for y in range(30):
    for x in range(40):
        inside = (x - 20) ** 2 + (y - 15) ** 2 < 12 ** 2
        logo.putpixel((x, y), (2 if (x // 4 + y // 4) % 2 else 1) if inside else 0)
logo.save(OUT + "logo.gif", transparency=0)
logo.info["transparency"] = 0
logo.convert("RGBA").save(OUT + "logo.webp", lossless=True)
semi = Image.new("RGBA", (32, 16))
for y in range(16):
    for x in range(32):
        semi.putpixel((x, y), (x * 8, y * 16, 128, (x * 8 + y * 3) % 256))
semi.save(OUT + "semi.webp", lossless=True)

# 16-bit grey samples, which the converter reduces to 8 with a note.
deep = Image.new("I;16", (32, 8))
for y in range(8):
    for x in range(32):
        deep.putpixel((x, y), x * 2047 + y * 13)
deep.save(OUT + "grey-16bit.png")

# Animations of two images, of which the browser and the converter read
# the first.
second = logo.copy()
second.putpixel((20, 15), 3)
logo.save(OUT + "moving.gif", save_all=True, append_images=[second], transparency=0, duration=100, loop=0)
logo.convert("RGBA").save(OUT + "moving.webp", save_all=True, append_images=[second.convert("RGBA")],
                          lossless=True, duration=100, loop=0)

# A resolution the IMG header cannot hold (0.2 dots per inch), which the
# writer replaces by the nearest it holds, with a note.
Image.new("L", (16, 8), 128).save(OUT + "low-resolution.png", dpi=(0.2, 0.2))
