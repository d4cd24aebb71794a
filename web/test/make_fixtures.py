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

# A BMP, which the converter reads with a reader of its own.
rgb = Image.new("RGB", (36, 20))
for y in range(20):
    for x in range(36):
        rgb.putpixel((x, y), ((x * 7) % 256, (y * 13) % 256, ((x + y) * 5) % 256))
rgb.save(OUT + "bitmap.bmp")

with open(OUT + "notes.txt", "w") as f:
    f.write("These are notes, not a picture.\n")

# A logo on a transparent ground, as GIF (one transparent palette entry)
# and as WebP (lossless, its alpha 0 or 255); and a WebP of partly
# transparent pixels, composited over the background.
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

# Animations of two images, of which the converter reads the first.
second = logo.copy()
second.putpixel((20, 15), 3)
logo.save(OUT + "moving.gif", save_all=True, append_images=[second], transparency=0, duration=100, loop=0)
logo.convert("RGBA").save(OUT + "moving.webp", save_all=True, append_images=[second.convert("RGBA")],
                          lossless=True, duration=100, loop=0)

# A resolution the IMG header cannot hold (0.2 dots per inch), which the
# writer replaces by the nearest it holds, with a note.
Image.new("L", (16, 8), 128).save(OUT + "low-resolution.png", dpi=(0.2, 0.2))

# Photos as JPEG, which the converter reads with libjpeg-turbo: baseline,
# progressive, one whose EXIF orientation (6: turned a quarter right) the
# converter applies with a note, and CMYK (with Adobe's marker, as Adobe's
# programs and Pillow write it), converted with a note.
photo = Image.new("RGB", (48, 32))
for y in range(32):
    for x in range(48):
        photo.putpixel((x, y), ((x * 5 + y) % 256, (y * 8) % 256, ((x ^ y) * 9) % 256))
photo.save(OUT + "photo.jpg", quality=85)
photo.save(OUT + "progressive.jpg", quality=85, progressive=True)
turned = Image.Exif()
turned[0x0112] = 6
photo.save(OUT + "turned.jpg", quality=85, exif=turned.tobytes())
photo.convert("CMYK").save(OUT + "cmyk.jpg", quality=85)

# TIFF, which the converter reads with libtiff: LZW colour, deflate grey,
# JPEG-coded colour, partly transparent colour, 16-bit grey, two pages of
# which the first is read, with a note, CMYK and an orientation.
photo.save(OUT + "lzw.tif", compression="tiff_lzw")
grey.save(OUT + "deflate.tif", compression="tiff_adobe_deflate")
photo.save(OUT + "jpeg.tif", compression="jpeg")
rgba.save(OUT + "alpha.tif", compression="tiff_lzw")
deep.save(OUT + "grey-16bit.tif")
photo.save(OUT + "pages.tif", save_all=True, append_images=[rgb], compression="tiff_lzw")
# CMYK and an orientation tag (8: turned a quarter left), as for JPEG.
photo.convert("CMYK").save(OUT + "cmyk.tif", compression="tiff_lzw")
photo.save(OUT + "turned.tif", compression="tiff_lzw", tiffinfo={274: 8})

# A TIFF coded with ZSTD (libtiff-tools' tiffcp), which the native
# converter's libtiff reads and the page's, built without ZSTD, refuses.
import subprocess
subprocess.run(["tiffcp", "-c", "zstd", OUT + "deflate.tif", OUT + "zstd.tif"], check=True)
