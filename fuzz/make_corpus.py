#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/import and
fuzz/corpus/export. Run once after changing it; its output is committed.

    python3 fuzz/make_corpus.py

Import seeds are small IMG files, one or a few per record kind, layout and
header form, each followed by the parameter bytes that fuzz_import.cpp reads
off the end of its input (read limit, record Width and BitsPerPixel before
open, flags, rectangle, refusal). Export seeds are host images in the form
fuzz_export.cpp parses: pixel bytes, then palette bytes and parameters read
off the end.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
IMPORT_DIR = os.path.join(HERE, "corpus", "import")
EXPORT_DIR = os.path.join(HERE, "corpus", "export")


# ------------------------------------------------------------------ records
def clear(n):  # solid run of n (1-127) units of 00
    assert 1 <= n <= 127
    return bytes([n])


def setrun(n):  # solid run of n (1-127) units of FF
    assert 1 <= n <= 127
    return bytes([0x80 | n])


def pattern(n, pat):  # 00 n pattern
    assert 1 <= n <= 255
    return bytes([0x00, n]) + bytes(pat)


def bitstring(data, units=None):  # 80 n bytes (n counted in units)
    n = len(data) if units is None else units
    assert 0 <= n <= 255
    return bytes([0x80, n]) + bytes(data)


def replicate(n):  # 00 00 FF n
    return bytes([0x00, 0x00, 0xFF, n])


def header(width, height, planes=1, pattern_length=1, colour_mode=None, version=1, length=None,
           micrometres=(352, 352)):
    words = [version, length if length is not None else (8 if colour_mode is None else 9), planes,
             pattern_length, micrometres[0], micrometres[1], width, height]
    if colour_mode is not None:
        words.append(colour_mode)
    return struct.pack(">%dH" % len(words), *words)


# --------------------------------------------------------- import parameters
def coordinate(value, mode=4):
    """A rectangle coordinate as fuzz_import.cpp reads it: a mode byte (0-3
    pick the ends of the range, anything else the small value) and a word
    whose signed value modulo 600 is the coordinate."""
    assert -599 <= value <= 599
    word = value & 0xFFFF
    return [mode, word & 0xFF, word >> 8]


# BitsPerPixel values the host can write over the description after open,
# by the index fuzz_import.cpp reads.
BITS_AFTER = [1, 4, 8, 24, 0, 2, 7, 16, 25, 32, 255, -1, 0x7FFFFFFF, -0x80000000]


def import_tail(rect, read_limit=0, width_before=0, bits_before=0, flags=0, refuse=0, refuse_at=0,
                modes=(4, 4, 4, 4), width_after=None, height_after=None, bits_after=None,
                after_modes=(4, 4)):
    """The parameter bytes in the order fuzz_import.cpp reads them, which is
    backwards from the end of the input; the returned bytes go at the end.
    width_after, height_after and bits_after, when given, are written over
    the record's description between open and import."""
    order = [read_limit, width_before & 0xFF, width_before >> 8, bits_before, flags]
    for value, mode in zip(rect, modes):
        order += coordinate(value, mode)
    order += [refuse, refuse_at]
    rewrite = (width_after is not None) | (height_after is not None) << 1 | (bits_after is not None) << 2
    order += [rewrite]
    order += coordinate(width_after or 0, after_modes[0]) + coordinate(height_after or 0, after_modes[1])
    order += [BITS_AFTER.index(bits_after) if bits_after is not None else 0]
    return bytes(reversed(order))


def whole(width, height):
    """A rectangle that gets the whole image: the image's own, or one with
    no pixel (right left of left), where the image is too large for the
    coordinates the harness can be given."""
    if width <= 600 and height <= 600:
        return (0, 0, width - 1, height - 1)
    return (1, 1, 0, 0)


# ------------------------------------------------------------- import seeds
def import_seeds():
    seeds = {}

    def add(name, img, rect, **params):
        seeds[name] = bytes(img) + import_tail(rect, **params)

    # 1 plane, 16 x 6: every record kind of the planar layout.
    data = (
        clear(2)                                   # line 0: 00 00
        + setrun(1) + bitstring([0x5A])            # line 1: FF 5A
        + pattern(1, [0x3C]) + pattern(1, [0xC3])  # line 2: 3C C3
        + replicate(3) + bitstring([0x81, 0x18])   # lines 3-5: 81 18
    )
    add("mono-every-record", header(16, 6) + data, whole(16, 6))
    # Replication in the middle of a line, two in one line, 00 00 x ignored,
    # an empty bit string, counts 0 and 1.
    data = (
        clear(1) + replicate(2) + setrun(1)        # lines 0-1
        + bytes([0x00, 0x00, 0x7E]) + bitstring([]) + clear(2)
        + replicate(4) + replicate(2) + setrun(2)  # second count wins
        + replicate(0) + clear(2) + replicate(1) + setrun(2)
    )
    add("mono-replication-inside", header(16, 6) + data, whole(16, 6))
    # Runs carried past the line: a solid run, a bit string and a pattern
    # run that cover several lines, then past the image.
    data = clear(3) + setrun(5) + bitstring([1, 2, 3, 4, 5, 6, 7]) + pattern(9, [0x99]) + clear(100)
    add("mono-carried-runs", header(16, 10) + data, whole(16, 10))
    # Width 9: two-byte plane rows, seven unused bits.
    data = bitstring([0xFF, 0xFF]) + bitstring([0x80, 0x7F]) + replicate(255) + setrun(2)
    add("mono-width9-replication255", header(9, 258) + data, whole(9, 258))
    # P = 2: a pattern run cut inside a repetition, carried into the next line.
    data = pattern(3, [0xAA, 0x55]) + pattern(2, [0x12, 0x34]) + clear(3)
    add("mono-pattern2-cut", header(24, 3, pattern_length=2) + data, whole(24, 3))
    # P = 0: pattern runs produce nothing.
    data = pattern(4, []) + clear(2) + pattern(1, []) + setrun(2)
    add("mono-pattern0", header(16, 2, pattern_length=0) + data, whole(16, 2))
    # Width 1 and width 0, height 0.
    add("mono-width1", header(1, 3) + setrun(1) + clear(1) + bitstring([0x80]), whole(1, 3))
    add("mono-width0", header(0, 3) + clear(1), whole(1, 3))
    add("mono-height0", header(16, 0) + clear(2), whole(16, 1))

    # 2, 3 and 4 planes: 4 bits per pixel, eight- and nine-word headers.
    def planes_data(planes, width, lines):
        b = (width + 7) // 8
        out = b""
        for line in range(lines):
            for p in range(planes):
                row = [((line * 37 + p * 11 + i * 5) * 29) & 0xFF for i in range(b)]
                if (line + p) % 3 == 0:
                    out += bitstring(row)
                elif (line + p) % 3 == 1:
                    out += setrun(b) if p % 2 else clear(b)
                else:
                    out += pattern(b, [row[0]])
        return out

    add("planes2-eightword", header(12, 4, planes=2) + planes_data(2, 12, 4), whole(12, 4))
    add("planes2-grey9", header(12, 4, planes=2, colour_mode=1) + planes_data(2, 12, 4), whole(12, 4))
    add("planes3-standard", header(13, 3, planes=3, colour_mode=2) + planes_data(3, 13, 3), whole(13, 3))
    add("planes4-eightword", header(16, 3, planes=4) + planes_data(4, 16, 3), whole(16, 3))
    add("planes4-mode0", header(17, 3, planes=4, colour_mode=0) + planes_data(4, 17, 3), whole(17, 3))
    add("planes4-grey16", header(16, 3, planes=4, colour_mode=1) + planes_data(4, 16, 3), whole(16, 3))
    # 5 to 8 planes: 8 bits per pixel.
    for planes in (5, 6, 7):
        add("planes%d-grey" % planes, header(10, 2, planes=planes) + planes_data(planes, 10, 2), whole(10, 2))
    add("planes8-grey", header(24, 3, planes=8, colour_mode=1) + planes_data(8, 24, 3), whole(24, 3))
    # 24 planes.
    add("planes24", header(9, 2, planes=24) + planes_data(24, 9, 2), whole(9, 2))

    # The true-colour layout: one plane of 3-byte pixels, counts in pixels.
    tc = header(4, 4, planes=1, pattern_length=3, colour_mode=3)
    data = (
        setrun(2) + clear(2)                                            # line 0
        + bitstring([0x10, 0x20, 0x30, 0x40, 0x50, 0x60], units=2)      # line 1
        + pattern(2, [0x00, 0x00, 0xFF])
        + replicate(2) + pattern(4, [0x12, 0x34, 0x56])                 # lines 2-3
    )
    add("truecolour", tc + data, whole(4, 4))
    # Carried true-colour runs: a solid run and a bit string over two lines.
    data = setrun(3) + bitstring(list(range(15)), units=5) + clear(2)
    add("truecolour-carried", header(2, 4, pattern_length=3, colour_mode=3) + data, whole(2, 4))
    # One plane, P = 3 and ColourMode 2: a 1-bit image with 3-byte patterns.
    add("mono-pattern3-mode2", header(16, 2, pattern_length=3, colour_mode=2)
        + pattern(1, [0xF0, 0x0F, 0x77]) + clear(1), whole(16, 2))

    # Files cut short: inside a line with data left by the estimate (the
    # estimate starts at FileSize - 18) and with none left.
    long_data = bitstring([0xAB] * 40) + bitstring([0xCD] * 40)
    add("cut-data-left", header(320, 4) + long_data[:60], whole(320, 4))
    add("cut-none-left", header(16, 4) + setrun(2), whole(16, 4))
    add("header-only", header(16, 4), whole(16, 4))
    add("header-cut", header(16, 4)[:11], whole(16, 4))
    add("empty", b"", whole(16, 4))
    # Headers the open refuses.
    add("bad-version", header(16, 1, version=2) + clear(2), whole(16, 1))
    add("bad-length", header(16, 1, length=10) + b"\0\0" + clear(2), whole(16, 1))
    add("bad-colourmode", header(16, 1, colour_mode=4) + clear(2), whole(16, 1))
    add("bad-colourmode-high", header(16, 1, colour_mode=0x8000) + bytes(18) + clear(2), whole(16, 1))
    add("bad-planes0", header(16, 1, planes=0) + clear(2), whole(16, 1))
    add("bad-planes9", header(16, 1, planes=9) + clear(2), whole(16, 1))
    add("bad-planes25", header(16, 1, planes=25) + clear(2), whole(16, 1))
    # A large image described by a few bytes: one line replicated.
    add("large-replicated", header(4000, 255) + replicate(255) + clear(127) * 4 + clear(4), whole(4000, 255))

    # The same small image driven in the other ways the host can.
    base = header(16, 6) + (clear(2) + setrun(2) + bitstring([0x0F, 0xF0]) + replicate(3) + pattern(2, [0x66]))
    add("host-clipped", base, (3, 1, 9, 3))
    add("host-clip-odd", header(10, 3, planes=4) + planes_data(4, 10, 3), (1, 0, 8, 2))
    add("host-outside", base, (100, 100, 200, 200))
    add("host-inverted", base, (9, 4, 2, 1))
    add("host-negative", base, (-5, -3, 4, 2))
    add("host-displaced-whole", base, (2, 1, 17, 6))
    add("host-resample-up", base, (0, 0, 31, 11), flags=1)
    add("host-resample-down", base, (10, 10, 16, 12), flags=2)
    add("host-resample-24", header(9, 2, planes=24) + planes_data(24, 9, 2), (0, 0, 4, 4), flags=1)
    add("host-huge-rect", base, (0, 0, 0, 0), modes=(3, 3, 2, 2))
    add("host-readlimit1", base, whole(16, 6), read_limit=1)
    add("host-readlimit3", tc + setrun(4) + bitstring(list(range(12)), units=4) + pattern(8, [1, 2, 3]),
        whole(4, 4), read_limit=3)
    add("host-refuse-row", base, whole(16, 6), refuse=1, refuse_at=3)
    add("host-abort-start", base, whole(16, 6), refuse=3, refuse_at=0)
    add("host-second-import", base, whole(16, 6), flags=8)
    add("host-record-width", base, whole(16, 6), width_before=60000, bits_before=24)
    # The host writes over the description between open and import.
    add("host-rewrite-wider", base, whole(16, 6), width_after=40)
    add("host-rewrite-narrower-taller", header(10, 3, planes=4) + planes_data(4, 10, 3), (0, 1, 4, 7),
        width_after=3, height_after=9)
    add("host-rewrite-bits24", base, (2, 1, 9, 4), bits_after=24)
    add("host-rewrite-bits7", header(12, 4, planes=2) + planes_data(2, 12, 4), (1, 1, 6, 3), bits_after=7)
    add("host-rewrite-bits-huge", base, whole(16, 6), bits_after=0x7FFFFFFF, width_after=0, height_after=0,
        after_modes=(0, 4))
    add("host-rewrite-negative", base, whole(16, 6), width_after=-3, height_after=-2)

    # The bundled samples: their headers and first scan lines, the height cut
    # to what those lines hold.
    samples = os.path.join(ROOT, "samples")
    for name in sorted(os.listdir(samples)):
        if name.endswith(".img"):
            with open(os.path.join(samples, name), "rb") as f:
                cut, width, height = first_lines(f.read(), 6)
            add("sample-" + name[:-4], cut, whole(width, height))
    return seeds


def first_lines(img, wanted):
    """The sample's header and records up to the end of the record that
    completes its `wanted`-th image row, with word 8 set to the rows kept."""
    words = struct.unpack(">8H", img[:16])
    length = words[1]
    colour_mode = struct.unpack(">H", img[16:18])[0] if length == 9 else 0
    planes, p, width = words[2], words[3], words[6]
    truecolour = planes == 1 and p == 3 and length == 9 and colour_mode == 3
    unit = 3 if truecolour else 1
    line = 3 * width if truecolour else (width + 7) // 8 * planes
    pos = 2 * length
    produced, rows, repeat = 0, 0, 1
    while pos < len(img) and rows < wanted:
        b = img[pos]
        if b == 0x00 and img[pos + 1] == 0x00:
            if img[pos + 2] == 0xFF:
                repeat = max(1, img[pos + 3])
                pos += 4
            else:
                pos += 3
            continue
        if b == 0x00:
            n, pos = img[pos + 1] * p, pos + 2 + p
        elif b == 0x80:
            n = img[pos + 1] * unit
            pos += 2 + n
        else:
            n, pos = (b & 0x7F) * unit, pos + 1
        produced += n
        while produced >= line and rows < wanted:
            produced -= line
            rows += repeat
            repeat = 1
    out = bytearray(img[:pos])
    out[14:16] = struct.pack(">H", rows)
    return bytes(out), width, rows


# ------------------------------------------------------------- export seeds
DEPTH_INDEX = {1: 0, 4: 1, 8: 2, 24: 3, 0: 8, 2: 9, 3: 10, 16: 11, 32: 12, -1: 13}
KINDS = {"mono": 0, "mono-inverted": 1, "eightword": 2, "standard": 3, "grey16": 4, "grey256": 5, "raw": 6}


def export_seed(pixels, bits, width, height, kind, count=0, refuse=0, refuse_at=0, palette_bytes=b""):
    """fuzz_export.cpp reads, from the end: depth, width and height (words),
    palette kind, entry count (word), refusal, refusal point, then the palette
    bytes the kind takes (one index byte per entry for the eight-word
    colours, three bytes per entry for raw ones); what is left in front
    fills the rows, three rows per stretch of input."""
    order = [DEPTH_INDEX[bits], width & 0xFF, width >> 8, height & 0xFF, height >> 8, KINDS[kind],
             count & 0xFF, count >> 8,
             refuse, refuse_at]
    return bytes(pixels) + bytes(reversed(palette_bytes)) + bytes(reversed(order))


def export_seeds():
    seeds = {}
    ramp = bytes(range(0, 256, 7))
    seeds["mono-text"] = export_seed(bytes([0x00, 0xFF, 0x18, 0x3C, 0x81, 0x00] * 4), 1, 40, 12, "mono")
    seeds["mono-inverted"] = export_seed(bytes([0xAA, 0x55, 0xFF, 0x00]), 1, 20, 9, "mono-inverted")
    seeds["mono-long-runs"] = export_seed(b"\0", 1, 650, 299, "mono")  # replication past 255
    seeds["eightword-4bit"] = export_seed(bytes(range(256))[:96], 4, 33, 7, "eightword", count=16,
                                          palette_bytes=bytes(range(16)))
    seeds["standard-4bit"] = export_seed(bytes([0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF]), 4, 15, 6,
                                         "standard")
    seeds["grey16-4bit"] = export_seed(bytes([0xF0, 0x0F, 0x77, 0x77, 0x77, 0x12]), 4, 24, 5, "grey16")
    seeds["grey256-8bit"] = export_seed(ramp, 8, 19, 8, "grey256", count=256)
    seeds["grey-prefix-8bit"] = export_seed(bytes([0, 1, 2, 3]), 8, 9, 4, "grey256", count=4)
    seeds["truecolour"] = export_seed(bytes([0, 0, 0, 0, 0, 0, 255, 255, 255, 16, 32, 48, 16, 32, 48, 9, 8, 7]),
                                      24, 13, 6, "raw")
    seeds["truecolour-wide"] = export_seed(bytes([1, 2, 3]), 24, 600, 4, "raw")
    seeds["raw-4bit-refused"] = export_seed(bytes([0x12]), 4, 8, 2, "raw", count=3,
                                            palette_bytes=bytes([1, 2, 3, 4, 5, 6, 7, 8, 9]))
    seeds["raw-8bit-refused"] = export_seed(bytes([0x12]), 8, 8, 2, "raw", count=2,
                                            palette_bytes=bytes([0, 0, 0, 1, 1, 2]))
    seeds["depth2-refused"] = export_seed(bytes([0x12]), 2, 8, 2, "mono")
    seeds["depth16-refused"] = export_seed(bytes([0x12]), 16, 8, 2, "raw")
    seeds["width0"] = export_seed(b"", 4, 0, 3, "standard")
    seeds["height0"] = export_seed(bytes([0x55]), 8, 16, 0, "grey256", count=256)
    seeds["refuse-header"] = export_seed(bytes([0x33]), 1, 16, 4, "mono", refuse=1, refuse_at=0)
    seeds["refuse-line"] = export_seed(bytes([0x33, 0x44]), 24, 5, 7, "raw", refuse=3, refuse_at=2)
    return seeds


def write_all(folder, seeds):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    total = sum(len(d) for d in seeds.values())
    print("%s: %d files, %d bytes" % (os.path.relpath(folder, ROOT), len(seeds), total))


def main():
    write_all(IMPORT_DIR, import_seeds())
    write_all(EXPORT_DIR, export_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
