#!/usr/bin/env python3
"""Writes small GEM IMG files of every header variant the readers take, with
the pixels each must give, from the layouts of the formats:

  plain IMG    words 1-8 (version, header words, planes, pattern length,
               pixel width and height in micrometres, width, height), a
               ninth word of colour mode; versions 0, 2 and 3 as well as 1
  XIMG         words 9-10 "XIMG", word 11 the colour model (0 = RGB), then
               2^planes entries of red, green, blue words (0-1000); an
               11-word header has no palette
  STTT         words 9-10 "STTT", word 11 the colour count, then that many
               Atari ST/STE colour words (0x0RGB, 3 or 4 bits a channel)
  HyperPaint   25 words, word 9 0x0080, words 10-25 sixteen ST colour words
  TIMG         words 9-10 "TIMG": 16 planes of 15-bit colour
  longer       a header longer than 9 words with no marker: the plain words,
               the records after the header length
  16/24/32 planes in XIMG: each line's bytes are packed pixels (RGB 5-6-5,
               red-green-blue bytes, a padding byte then red-green-blue),
               as many bytes as a planar line of as many planes

Each <name>.img comes with <name>.ppm, the picture as red, green, blue
bytes, and a line in index.tsv: name, variant kind, bits per pixel the
readers report, planes, header words, palette entries, clamped.

    make_variants.py OUTDIR
"""
import os
import struct
import sys

W, H = 13, 5  # odd width: the last byte of every plane row is partly padding
B = (W + 7) // 8  # bytes of a plane row


def words(*ws):
    return b"".join(struct.pack(">H", w & 0xFFFF) for w in ws)


def encode_line(data, pattern_length, first_line):
    """One scan line's bytes as records: a solid run where a run of 0x00 or
    0xFF bytes starts the line, bit strings for the rest; the first line of
    a file also tries a pattern run."""
    out = bytearray()
    i = 0
    n = len(data)
    if first_line and pattern_length > 0 and n >= 2 * pattern_length:
        pat = data[:pattern_length]
        k = 1
        while (k + 1) * pattern_length <= n and data[k * pattern_length:(k + 1) * pattern_length] == pat and k < 255:
            k += 1
        if k >= 2:
            out += bytes([0, k]) + pat
            i = k * pattern_length
    while i < n:
        b = data[i]
        if b in (0, 0xFF):
            k = 1
            while i + k < n and data[i + k] == b and k < 127:
                k += 1
            if k >= 2:
                out.append((0x80 if b == 0xFF else 0) | k)
                i += k
                continue
        j = i + 1
        while j < n and j - i < 255 and not (data[j] in (0, 0xFF) and j + 1 < n and data[j + 1] == data[j]):
            j += 1
        out += bytes([0x80, j - i]) + data[i:j]
        i = j
    return bytes(out)


def encode(lines, pattern_length, piece):
    """Records for all lines, each record inside its piece of a line (a
    plane row; a whole line of packed pixels), as writers make them; two
    equal lines in a row go out as one line with a vertical replication
    record."""
    out = bytearray()
    k = 0
    while k < len(lines):
        rep = 1
        while k + rep < len(lines) and lines[k + rep] == lines[k] and rep < 255:
            rep += 1
        if rep > 1:
            out += bytes([0, 0, 0xFF, rep])
        line = lines[k]
        for start in range(0, len(line), piece):
            out += encode_line(line[start:start + piece], pattern_length, k == 0)
        k += rep
    return bytes(out)


def indices(planes):
    """A picture of plane values: every value appears, rows 2 and 3 equal
    (a replication record)."""
    n = 1 << planes
    pic = []
    for y in range(H):
        yy = 2 if y == 3 else y
        pic.append([(x * 7 + yy * 3) % n if planes > 1 else (x + yy) % 2 for x in range(W)])
    if planes == 8:  # all 256 values somewhere: extend the first rows' values
        pic = [[(x * 19 + (2 if y == 3 else y) * 53) % 256 for x in range(W)] for y in range(H)]
    return pic


def planar_lines(pic, planes, lsb_first=False):
    """Scan lines of plane rows. Plain IMG files give plane 0 the most
    significant bit of a pixel's value; the palette variants index their
    palette with plane 0 as the least significant bit (lsb_first)."""
    b = (W + 7) // 8
    lines = []
    for row in pic:
        line = bytearray()
        for p in range(planes):
            plane = bytearray(b)
            bit = p if lsb_first else planes - 1 - p
            for x, v in enumerate(row):
                if v >> bit & 1:
                    plane[x // 8] |= 0x80 >> (x % 8)
            line += plane
        lines.append(bytes(line))
    return lines


def packed_line(bits):
    """Bytes of a line of packed pixels: those of a planar line of as many
    planes, planes x ((W + 7) / 8), the pixels padded to a multiple of 8."""
    return bits * B


def vdi(c):  # 0..255 to the 0..1000 of an XIMG palette, read back exactly
    return (c * 1000 + 127) // 255


def from_vdi(v):
    v = min(max(v, 0), 1000)
    return (v * 255 + 500) // 1000


def palette_colours(n):
    """n distinct colours, exact through 0..1000."""
    cols = []
    for i in range(n):
        cols.append(((i * 97 + 40) % 256, (i * 53 + 200) % 256, (255 - i * 31) % 256))
    return [tuple(from_vdi(vdi(c)) for c in col) for col in cols]


def ppm(pic_rgb):
    out = bytearray(b"P6\n%d %d\n255\n" % (W, H))
    for row in pic_rgb:
        for r, g, b in row:
            out += bytes([r, g, b])
    return bytes(out)


def head(version, header_words, planes, pattern_length, extra=b"", pw=372, ph=372):
    return words(version, header_words, planes, pattern_length, pw, ph, W, H) + extra


fixtures = []  # (name, bytes, rgb picture, kind, bits, planes, header words, palette entries, clamped)


def add(name, data, rgb, kind, bits, planes, header_words, entries=0, clamped=0):
    fixtures.append((name, data, rgb, kind, bits, planes, header_words, entries, clamped))


def ximg_palette(planes, clamp=False):
    cols = palette_colours(1 << planes)
    ws = []
    out_cols = []
    for i, (r, g, b) in enumerate(cols):
        e = [vdi(r), vdi(g), vdi(b)]
        if clamp and i == 1:
            e = [1200, 0xFFFF, 500]  # above 1000: clamped to 1000
        ws += e
        out_cols.append(tuple(from_vdi(v) for v in e))
    return words(*ws), out_cols


def sttt_word(r, g, b, ste):
    def nib(c):
        if ste:
            v = c >> 4  # 0..15, stored with its lowest bit in bit 3
            return ((v >> 1) & 7) | ((v & 1) << 3)
        return c >> 5  # 0..7
    return nib(r) << 8 | nib(g) << 4 | nib(b)


def from_st(word, ste):
    def ch(n):
        if ste:
            v = ((n & 7) << 1) | (n >> 3 & 1)
            return v * 17
        return ((n & 7) * 255 + 3) // 7
    return (ch(word >> 8 & 15), ch(word >> 4 & 15), ch(word & 15))


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    # --- XIMG with an RGB palette, 1 to 8 planes
    for planes in (1, 2, 3, 4, 8):
        pic = indices(planes)
        pal_words, cols = ximg_palette(planes)
        hw = 11 + 3 * (1 << planes)
        data = head(1, hw, planes, 2, b"XIMG" + words(0) + pal_words) + encode(planar_lines(pic, planes, True), 2, B)
        bits = 1 if planes == 1 else 4 if planes <= 4 else 8
        add("ximg_%dp" % planes, data, [[cols[v] for v in row] for row in pic], "XIMG", bits, planes, hw, 1 << planes)
    # version 2, and palette values outside 0..1000
    pic = indices(4)
    pal_words, cols = ximg_palette(4)
    data = head(2, 59, 4, 2, b"XIMG" + words(0) + pal_words) + encode(planar_lines(pic, 4, True), 2, B)
    add("ximg_4p_v2", data, [[cols[v] for v in row] for row in pic], "XIMG", 4, 4, 59, 16)
    pal_words, cols = ximg_palette(4, clamp=True)
    data = head(1, 59, 4, 2, b"XIMG" + words(0) + pal_words) + encode(planar_lines(pic, 4, True), 2, B)
    add("ximg_4p_clamped", data, [[cols[v] for v in row] for row in pic], "XIMG", 4, 4, 59, 16, 1)
    # --- XIMG of 11 words: no palette. 8 planes read as the grey ramp of
    # plain 8-plane files (all planes clear is white), 1 plane black on white.
    pic = indices(8)
    data = head(1, 11, 8, 2, b"XIMG" + words(0)) + encode(planar_lines(pic, 8), 2, B)
    add("ximg_8p_nopal", data, [[(255 - v,) * 3 for v in row] for row in pic], "XIMG", 8, 8, 11)
    pic = indices(1)
    data = head(1, 11, 1, 2, b"XIMG" + words(0)) + encode(planar_lines(pic, 1), 2, B)
    add("ximg_1p_nopal", data, [[(0, 0, 0) if v else (255, 255, 255) for v in row] for row in pic], "XIMG", 1, 1, 11)
    # --- chunky XIMG: 16 (RGB 5-6-5), 24 (R, G, B), 32 (x, R, G, B)
    rgb = [[((x * 41 + y * 17) % 256, (x * 13 + y * 71) % 256, (x * 97 + y * 5) % 256) for x in range(W)]
           for y in range(H)]
    rgb[3] = rgb[2]
    rgb[0][0:4] = [(0, 0, 0)] * 4  # a solid run of 0x00 bytes in every depth
    for bits in (16, 24, 32):
        lines, pic_rgb = [], []
        for row in rgb:
            line, out = bytearray(), []
            for r, g, b in row:
                if bits == 16:
                    v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
                    line += struct.pack(">H", v)
                    r5, g6, b5 = v >> 11, v >> 5 & 63, v & 31
                    out.append(((r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)))
                elif bits == 24:
                    line += bytes([r, g, b])
                    out.append((r, g, b))
                else:
                    line += bytes([0, r, g, b])
                    out.append((r, g, b))
            lines.append(bytes(line).ljust(packed_line(bits), b"\0"))
            pic_rgb.append(out)
        data = head(1, 11, bits, bits // 8, b"XIMG" + words(0)) + encode(lines, bits // 8, len(lines[0]))
        add("ximg_%dbit" % bits, data, pic_rgb, "XIMG", 24, bits, 11)
    # --- TIMG: 16 planes, 15-bit colour x-R5-G5-B5
    lines, pic_rgb = [], []
    for row in rgb:
        line, out = bytearray(), []
        for r, g, b in row:
            v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)
            line += struct.pack(">H", v)
            r5, g5, b5 = v >> 10 & 31, v >> 5 & 31, v & 31
            out.append(tuple((c << 3) | (c >> 2) for c in (r5, g5, b5)))
        lines.append(bytes(line).ljust(packed_line(16), b"\0"))
        pic_rgb.append(out)
    data = head(1, 11, 16, 2, b"TIMG" + words(0)) + encode(lines, 2, len(lines[0]))
    add("timg_16bit", data, pic_rgb, "TIMG", 24, 16, 11)
    # --- STTT: ST (3-bit) and STE (4-bit) colour words
    for ste, name in ((False, "sttt_4p_st"), (True, "sttt_4p_ste")):
        pic = indices(4)
        cols = palette_colours(16)
        cw = [sttt_word(r, g, b, ste) for r, g, b in cols]
        if ste:
            cw[3] |= 0x800  # at least one word with bit 3 set
        data = head(1, 11 + 16, 4, 2, b"STTT" + words(16, *cw)) + encode(planar_lines(pic, 4, True), 2, B)
        got = [from_st(w, ste) for w in cw]
        add(name, data, [[got[v] for v in row] for row in pic], "STTT", 4, 4, 27, 16)
    # --- HyperPaint: 25 words, word 9 0x0080, 16 ST colour words
    pic = indices(4)
    cw = [sttt_word(r, g, b, False) for r, g, b in palette_colours(16)]
    data = head(1, 25, 4, 2, words(0x80, *cw)) + encode(planar_lines(pic, 4, True), 2, B)
    got = [from_st(w, False) for w in cw]
    add("hyperpaint_4p", data, [[got[v] for v in row] for row in pic], "HyperPaint", 4, 4, 25, 16)
    # --- plain headers of versions 0, 2, 3
    pic = indices(1)
    bw = [[(0, 0, 0) if v else (255, 255, 255) for v in row] for row in pic]
    for version in (0, 2, 3):
        data = head(version, 8, 1, 1) + encode(planar_lines(pic, 1), 1, B)
        add("plain_v%d_1p" % version, data, bw, "IMG", 1, 1, 8)
    # a longer header of words no variant explains: read as a plain header
    data = head(1, 12, 1, 1, words(7, 7, 7, 7)) + encode(planar_lines(pic, 1), 1, B)
    add("long_12words_1p", data, bw, "LONG", 1, 1, 12)
    grey16 = [(255 - 17 * i,) * 3 for i in range(16)]
    pic4 = indices(4)
    data = head(3, 9, 4, 1, words(1)) + encode(planar_lines(pic4, 4), 1, B)
    add("plain_v3_4p_grey", data, [[grey16[v] for v in row] for row in pic4], "IMG", 4, 4, 9)

    with open(os.path.join(outdir, "index.tsv"), "w") as index:
        for name, data, rgb_pic, kind, bits, planes, hw, entries, clamped in fixtures:
            with open(os.path.join(outdir, name + ".img"), "wb") as f:
                f.write(data)
            with open(os.path.join(outdir, name + ".ppm"), "wb") as f:
                f.write(ppm(rgb_pic))
            index.write("%s\t%s\t%d\t%d\t%d\t%d\t%d\n" % (name, kind, bits, planes, hw, entries, clamped))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_variants.py OUTDIR")
    main(sys.argv[1])
