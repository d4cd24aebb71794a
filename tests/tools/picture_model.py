#!/usr/bin/env python3
"""What the converter should make of a picture, worked out independently
with Pillow, for tests/tools/pictures.sh:

  composite IN OUT.ppm [#rrggbb]   IN over the background (default white)
  nearest IN.ppm OUT.ppm DEPTH     each pixel to its nearest colour of the
                                   depth's palette (at 4 bits the palette
                                   that changes the fewest pixels)
  changed A.ppm B.ppm              pixels that differ
  in_palette IN.ppm DEPTH          every colour lies in one palette of DEPTH
  mean_close A.ppm B.ppm LIMIT     per-channel means within LIMIT levels
  phys IN.png                      the pHYs chunk: "X Y UNIT", or "none"
  same A B [TOLERANCE]             same size, channels within TOLERANCE
"""
import struct
import sys

from PIL import Image

EIGHT_WORD = ["ffffff", "555555", "0000ff", "0000aa", "00ff00", "00aa00", "00ffff", "00aaaa",
              "ff0000", "aa0000", "ff00ff", "aa00aa", "ffff00", "aaaa00", "aaaaaa", "000000"]
STANDARD = ["ffffff", "000000", "ff0000", "00ff00", "0000ff", "00ffff", "ffff00", "ff00ff",
            "808080", "000000", "800000", "008000", "000080", "008080", "808000", "800080"]
GREY16 = ["%02x%02x%02x" % (v, v, v) for v in range(255, -1, -17)]


def rgb(hexes):
    return [tuple(int(h[i:i + 2], 16) for i in (0, 2, 4)) for h in hexes]


PALETTES = {1: [rgb(["ffffff", "000000"])], 4: [rgb(EIGHT_WORD), rgb(STANDARD), rgb(GREY16)],
            8: [[(v, v, v) for v in range(256)]]}


def over(v, a, b):
    return (v * a + b * (255 - a) + 127) // 255


def composite(src, out, background="#ffffff"):
    bg = tuple(int(background[i:i + 2], 16) for i in (1, 3, 5))
    im = Image.open(src).convert("RGBA")
    px = [tuple(over(c[k], c[3], bg[k]) for k in range(3)) for c in im.getdata()]
    res = Image.new("RGB", im.size)
    res.putdata(px)
    res.save(out, format="PPM")


def nearest_of(c, palette):
    best = min(range(len(palette)),
               key=lambda i: (sum((c[k] - palette[i][k]) ** 2 for k in range(3)), i))
    return palette[best]


def nearest(src, out, depth):
    im = Image.open(src).convert("RGB")
    data = list(im.getdata())
    colours = set(data)
    best = None
    # A grey picture tries the grey ramp first: it wins ties.
    grey = all(c[0] == c[1] == c[2] for c in colours)
    palettes = [PALETTES[4][i] for i in (2, 0, 1)] if grey and depth == 4 else PALETTES[depth]
    for palette in palettes:
        table = {c: nearest_of(c, palette) for c in colours}
        mapped = [table[c] for c in data]
        changed = sum(1 for a, b in zip(data, mapped) if a != b)
        error = sum(sum((a[k] - b[k]) ** 2 for k in range(3)) for a, b in zip(data, mapped))
        if best is None or (changed, error) < best[:2]:
            best = (changed, error, mapped)
    res = Image.new("RGB", im.size)
    res.putdata(best[2])
    res.save(out, format="PPM")


def changed(a, b):
    da = list(Image.open(a).convert("RGB").getdata())
    db = list(Image.open(b).convert("RGB").getdata())
    print(sum(1 for x, y in zip(da, db) if x != y))


def in_palette(src, depth):
    colours = set(Image.open(src).convert("RGB").getdata())
    ok = any(colours <= set(p) for p in PALETTES[depth])
    if not ok:
        sys.exit("colours outside every %d-bit palette: %s" % (depth, sorted(colours)[:8]))


def mean_close(a, b, limit):
    def means(path):
        data = list(Image.open(path).convert("RGB").getdata())
        return [sum(c[k] for c in data) / len(data) for k in range(3)]
    ma, mb = means(a), means(b)
    if any(abs(x - y) > limit for x, y in zip(ma, mb)):
        sys.exit("means differ: %s and %s" % (ma, mb))


def phys(src):
    with open(src, "rb") as f:
        data = f.read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"pHYs":
            x, y, unit = struct.unpack(">IIB", data[at + 8:at + 17])
            print(x, y, unit)
            return
        at += 12 + length
    print("none")


def same(a, b, tolerance=0):
    ia, ib = Image.open(a).convert("RGB"), Image.open(b).convert("RGB")
    if ia.size != ib.size:
        sys.exit("sizes differ: %s and %s" % (ia.size, ib.size))
    for n, (x, y) in enumerate(zip(ia.getdata(), ib.getdata())):
        if any(abs(x[k] - y[k]) > tolerance for k in range(3)):
            sys.exit("pixel %d differs: %s and %s" % (n, x, y))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "composite":
        composite(*args)
    elif cmd == "nearest":
        nearest(args[0], args[1], int(args[2]))
    elif cmd == "changed":
        changed(*args)
    elif cmd == "in_palette":
        in_palette(args[0], int(args[1]))
    elif cmd == "mean_close":
        mean_close(args[0], args[1], float(args[2]))
    elif cmd == "phys":
        phys(*args)
    elif cmd == "same":
        same(args[0], args[1], int(args[2]) if len(args) > 2 else 0)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
