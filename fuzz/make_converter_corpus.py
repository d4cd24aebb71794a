#!/usr/bin/env python3
"""Writes the seed inputs of the converter's fuzz targets into
fuzz/corpus/convert_png, convert_pnm, convert_img and draw. Run once after
changing it; its output is committed.

    python3 fuzz/make_converter_corpus.py

Each seed is a file followed by the byte that fuzz/converter_run.cpp reads
off its end to pick the run: bits 0-2 the output (IMG, PNG, PNM, PBM, PGM,
PPM), bit 3 --depth 24, bit 4 a pipe, and for IMG bits 5-6 --rect or
--size, bit 7 `info` as well (with --json when bit 0 is set). IMG seeds with --rect or --size carry their
values in the two-byte words before that byte. Draw seeds are only the
bytes FuzzDraw reads: words for the sizes, then the mode and the picture.

The PNGs cover every colour type and bit depth, the fixed IMG palettes and
others, tRNS, 16-bit samples, pHYs, and the cut and oversized files the
converter must refuse cheaply; the netpbm files every binary and plain
form, PAM, maxvals, comments and several images in one stream; the IMG
files the bundled samples and the headers that once cost too much.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402  (the IMG header and record helpers)

OUT_IMG, OUT_PNG, OUT_PNM, OUT_PBM, OUT_PGM, OUT_PPM = range(6)
DEPTH24, PIPE, RECT, SIZE, INFO = 8, 16, 32, 64, 128


def each_to_an_output(files):
    """Every file as a seed, the outputs taken in turn."""
    outputs = [OUT_IMG, OUT_PNG, OUT_PNM, OUT_PBM, OUT_PGM, OUT_PPM]
    return {name: data + bytes([outputs[i % 6]]) for i, (name, data) in enumerate(sorted(files.items()))}


# ------------------------------------------------------------------ PNG
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour_type, rows, palette=None, trns=None, phys=None, extra=b""):
    """`rows` are the packed scan lines without their filter bytes."""
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if phys is not None:
        out += chunk(b"pHYs", struct.pack(">IIB", phys[0], phys[1], 1))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += extra
    out += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in rows)))
    out += chunk(b"IEND", b"")
    return out


def pack(indices, depth):
    """One row of indices packed at `depth` bits, most significant first."""
    if depth == 8:
        return bytes(indices)
    out, acc, n = bytearray(), 0, 0
    for v in indices:
        acc = (acc << depth) | v
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def indexed(width, height, depth, palette, **kw):
    count = len(palette)
    rows = [pack([(x + y) % count for x in range(width)], depth) for y in range(height)]
    return png(width, height, depth, 3, rows, palette=palette, **kw)


def grey(width, height, depth, alpha=False, **kw):
    top = (1 << depth) - 1
    rows = []
    for y in range(height):
        values = [(x * top // max(width - 1, 1) + y) % (top + 1) for x in range(width)]
        if depth == 16:
            row = b"".join(struct.pack(">H", v) + (struct.pack(">H", 65535 - v) if alpha else b"") for v in values)
        elif depth == 8:
            row = b"".join(bytes([v]) + (bytes([255 - v]) if alpha else b"") for v in values)
        else:
            row = pack(values, depth)
        rows.append(row)
    return png(width, height, depth, 4 if alpha else 0, rows, **kw)


def colour(width, height, depth=8, alpha=False, **kw):
    rows = []
    for y in range(height):
        row = b""
        for x in range(width):
            px = [(x * 37) & 255, (y * 53) & 255, ((x + y) * 11) & 255] + ([(x * y) & 255] if alpha else [])
            row += b"".join(struct.pack(">H", v * 257) for v in px) if depth == 16 else bytes(px)
        rows.append(row)
    return png(width, height, depth, 6 if alpha else 2, rows, **kw)


def bgr(b, g, r):
    return (r, g, b)


STANDARD = [bgr(255, 255, 255), bgr(0, 0, 0), bgr(0, 0, 255), bgr(0, 255, 0), bgr(255, 0, 0), bgr(255, 255, 0),
            bgr(0, 255, 255), bgr(255, 0, 255), bgr(128, 128, 128), bgr(0, 0, 0), bgr(0, 0, 128),
            bgr(0, 128, 0), bgr(128, 0, 0), bgr(128, 128, 0), bgr(0, 128, 128), bgr(128, 0, 128)]
EIGHTWORD = [bgr(255, 255, 255), bgr(85, 85, 85), bgr(255, 0, 0), bgr(170, 0, 0), bgr(0, 255, 0), bgr(0, 170, 0),
             bgr(255, 255, 0), bgr(170, 170, 0), bgr(0, 0, 255), bgr(0, 0, 170), bgr(255, 0, 255),
             bgr(170, 0, 170), bgr(0, 255, 255), bgr(0, 170, 170), bgr(170, 170, 170), bgr(0, 0, 0)]
GREY16 = [(v, v, v) for v in range(255, -1, -17)]
BW = [(0, 0, 0), (255, 255, 255)]
OTHER = [(12, 200, 7), (250, 3, 99), (1, 2, 3), (77, 77, 200), (5, 250, 250), (128, 64, 32)]


def png_seeds():
    s = {}
    s["bw-1bit"] = indexed(19, 7, 1, BW)
    s["wb-1bit"] = indexed(19, 7, 1, BW[::-1])
    s["standard-4bit"] = indexed(21, 6, 4, STANDARD)
    s["standard-subset-shuffled"] = indexed(9, 5, 4, [STANDARD[i] for i in (6, 2, 12, 0, 3)])
    s["eightword-8bit"] = indexed(13, 4, 8, EIGHTWORD)
    s["grey16-palette"] = indexed(17, 3, 4, GREY16)
    s["grey-palette-8bit"] = indexed(33, 3, 8, [(v, v, v) for v in range(256)])
    s["other-palette-2bit"] = indexed(11, 5, 2, OTHER[:4])
    s["other-palette-8bit"] = indexed(10, 4, 8, OTHER)
    s["palette-trns"] = indexed(8, 8, 4, STANDARD[:5], trns=bytes([0, 255, 128]))
    s["palette-index-past-end"] = png(4, 2, 8, 3, [bytes([0, 1, 5, 200])] * 2, palette=BW)
    for depth in (1, 2, 4, 8, 16):
        s["grey-%dbit" % depth] = grey(23, 5, depth)
    s["grey-trns"] = grey(9, 4, 8, trns=struct.pack(">H", 3))
    s["grey-alpha-8bit"] = grey(9, 4, 8, alpha=True)
    s["grey-alpha-16bit"] = grey(9, 4, 16, alpha=True)
    s["rgb-8bit"] = colour(11, 6)
    s["rgb-16bit"] = colour(5, 3, depth=16)
    s["rgb-trns"] = colour(6, 3, trns=struct.pack(">HHH", 0, 0, 0))
    s["rgba-8bit"] = colour(7, 5, alpha=True)
    s["rgba-16bit"] = colour(4, 4, depth=16, alpha=True)
    s["phys-300dpi"] = indexed(8, 8, 1, BW, phys=(11811, 11811))
    s["phys-huge"] = indexed(8, 8, 1, BW, phys=(0xFFFFFFFF, 1))
    s["width1-height1"] = grey(1, 1, 8)
    s["text-chunk"] = indexed(8, 2, 1, BW, extra=chunk(b"tEXt", b"Comment\x00seed"))
    whole = colour(16, 16)
    s["cut-in-data"] = whole[:len(whole) - 30]
    s["cut-in-header"] = whole[:20]
    # Sizes no data backs: refused when the data runs out, before memory
    # for the whole picture is taken.
    s["huge-no-data"] = png(40000, 40000, 8, 2, [])[:-12]
    s["huge-wide-1bit"] = png(1 << 24, 1, 1, 0, [b""])
    s["huge-tall-palette"] = png(1, 1 << 24, 1, 3, [b"\x00"], palette=BW)
    seeds = each_to_an_output(s)
    seeds["rgb-to-img-depth24"] = s["rgb-8bit"] + bytes([OUT_IMG | DEPTH24])
    seeds["standard-to-img-pipe"] = s["standard-4bit"] + bytes([OUT_IMG | PIPE])
    seeds["grey-to-png-pipe"] = s["grey-8bit"] + bytes([OUT_PNG | PIPE])
    seeds["huge-no-data-pipe"] = s["huge-no-data"] + bytes([OUT_IMG | PIPE])
    # info on PNG input: its description from the chunks before the data.
    seeds["standard-info-json"] = s["standard-4bit"] + bytes([OUT_PNG | INFO | 1])
    seeds["rgb-info"] = s["rgb-8bit"] + bytes([OUT_IMG | INFO])
    return seeds


# ------------------------------------------------------------------ netpbm
def pnm_seeds():
    s = {}
    s["p4"] = b"P4\n# a comment\n10 3\n" + bytes([0xA5, 0xC0] * 3)
    s["p5"] = b"P5 7 2 255 " + bytes(range(14))
    s["p5-maxval-15"] = b"P5\n4 2\n15\n" + bytes([0, 5, 10, 15] * 2)
    s["p5-16bit"] = b"P5\n3 2\n65535\n" + b"".join(struct.pack(">H", v) for v in (0, 300, 65535, 1, 2, 40000))
    s["p6"] = b"P6\n4 3\n255\n" + bytes((i * 29) & 255 for i in range(36))
    s["p6-maxval-1000"] = b"P6 2 1 1000\n" + b"".join(struct.pack(">H", v) for v in (0, 500, 1000, 999, 1, 2))
    s["p1"] = b"P1\n5 2\n1 0 1 0 1\n0 1 0 1 0\n"
    s["p1-packed"] = b"P1 5 1 10101"
    s["p2"] = b"P2\n3 2\n9\n0 3 9\n# row\n1 2 8\n"
    s["p3"] = b"P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n"
    s["p7-grey"] = b"P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + bytes(range(6))
    s["p7-rgb-alpha"] = (b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                         bytes([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 9, 9, 9, 255]))
    s["p7-blackandwhite"] = (b"P7\nWIDTH 4\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
                             bytes([0, 1, 1, 0]))
    s["two-images"] = s["p5"] + s["p4"]
    s["cut-raster"] = s["p6"][:-5]
    s["cut-header"] = b"P6\n4 "
    s["huge-no-data"] = b"P6\n40000 40000\n255\n"
    s["huge-width"] = b"P4\n4294967296 1\n"
    s["maxval-0"] = b"P5 1 1 0\n\x00"
    s["maxval-past-16bit"] = b"P5 1 1 65536\n\x00\x00"
    s["plain-sample-past-maxval"] = b"P2 2 1 5\n3 9\n"
    seeds = each_to_an_output(s)
    seeds["p5-to-img-pipe"] = s["p5"] + bytes([OUT_IMG | PIPE])
    seeds["p6-to-img-pipe"] = s["p6"] + bytes([OUT_IMG | PIPE])
    seeds["p4-to-png-pipe"] = s["p4"] + bytes([OUT_PNG | PIPE])
    seeds["huge-no-data-pipe"] = s["huge-no-data"] + bytes([OUT_IMG | PIPE])
    seeds["p6-depth24"] = s["p6"] + bytes([OUT_IMG | DEPTH24])
    seeds["p5-info-json"] = s["p5"] + bytes([OUT_PNM | INFO | 1])
    seeds["p4-info-pipe"] = s["p4"] + bytes([OUT_IMG | INFO | PIPE])
    return seeds


# ------------------------------------------------------------------ IMG
def words(*values):
    """Tail words in the order the target reads them (first read, last here)."""
    return b"".join(struct.pack("<H", v & 0xFFFF)[::-1] for v in reversed(values))


def rect_tail(l, t, r, b):
    # FuzzConversion reads l, t (from -8, span 300), then r, b (span 600).
    return words(l + 8, t + 8, r, b)


def img_seeds():
    h = make_corpus.header
    s = {}
    for name in sorted(os.listdir(os.path.join(ROOT, "samples"))):
        if name.endswith(".img"):
            with open(os.path.join(ROOT, "samples", name), "rb") as f:
                s["sample-" + name[:-4]] = f.read()
    s["mono-small"] = h(16, 2) + make_corpus.setrun(2) + make_corpus.clear(2)
    s["cut-in-header"] = h(16, 2)[:7]
    s["header-only"] = h(16, 2)
    s["ximg-header"] = h(8, 1, planes=4, length=11) + b"XIMG" + b"\x00" * 8
    # A header that announces far more than the file holds.
    s["huge-8planes"] = (h(65535, 65535, planes=8) + make_corpus.bitstring(b"\x00" * 20))[:60]
    s["huge-24bit"] = (h(4000, 4000, planes=24, length=9, colour_mode=0) + b"\x00\x00\xff\x05" * 40)[:180]
    seeds = {}
    outputs = [OUT_PNG, OUT_IMG, OUT_PNM, OUT_PPM]
    for i, (name, data) in enumerate(sorted(s.items())):
        seeds[name] = data + bytes([outputs[i % 4] | (INFO if i % 3 == 0 else 0)])
    seeds["sample-page-pipe"] = s["sample-page-1bit"] + bytes([OUT_PNG | PIPE])
    seeds["sample-rgb-depth24-img"] = s["sample-rgb-truecolour"] + bytes([OUT_IMG | DEPTH24])
    seeds["sample-bands-rect"] = s["sample-bands-4planes"] + rect_tail(3, 2, 90, 40) + bytes([OUT_PNG | RECT])
    seeds["sample-grey-size"] = s["sample-grey-8planes"] + words(39, 19) + bytes([OUT_PGM | SIZE])
    seeds["sample-text-info-json"] = s["sample-text-1bit"] + bytes([OUT_PBM | INFO | 1])
    # Files that are none of the formats read: told by their first bytes.
    seeds["jpeg-start-info"] = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(20) + bytes([OUT_PNG | INFO | 1])
    seeds["text-info"] = b"These are notes, not a picture.\n" + bytes([OUT_IMG | INFO])
    seeds["long-header-no-marker"] = h(8, 1, planes=4, length=11) + bytes(12) + bytes([OUT_PNG | INFO | 1])
    return seeds


# ------------------------------------------------------------------ draw
def draw_seeds():
    # The bytes FuzzDraw reads, from the end: picture, mode, then sizes.
    def seed(picture, mode, tail=b""):
        return tail + bytes([mode, picture])
    s = {}
    for picture in range(10):
        s["small-%d" % picture] = seed(picture, picture % 6, words(23 + picture, 17))
    s["edge-65535-wide"] = seed(0, OUT_PNG | (2 << 3) | 32, words(3))
    s["edge-65535-tall"] = seed(3, OUT_IMG | (2 << 3) | 32 | 64, words(3))
    s["edge-extreme-wide"] = seed(8, OUT_PPM | (2 << 3), words(4) + bytes([4]))
    s["past-both-70000"] = seed(1, OUT_IMG | (3 << 3), bytes([4, 4]))
    s["past-both-int-max"] = seed(8, OUT_PNG | (3 << 3) | 128, bytes([5, 5]))
    s["past-both-negative"] = seed(2, OUT_PBM | (3 << 3), bytes([2, 1]))
    s["spelled"] = seed(1, OUT_IMG | (3 << 3) | 64, b"70000,70000")
    s["spelled-garbage"] = seed(1, OUT_PNG | (3 << 3) | 64, b"12,,x")
    return s


def main():
    corpus = os.path.join(HERE, "corpus")
    make_corpus.write_all(os.path.join(corpus, "convert_png"), png_seeds())
    make_corpus.write_all(os.path.join(corpus, "convert_pnm"), pnm_seeds())
    make_corpus.write_all(os.path.join(corpus, "convert_img"), img_seeds())
    make_corpus.write_all(os.path.join(corpus, "draw"), draw_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
