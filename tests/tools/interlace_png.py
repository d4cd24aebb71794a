#!/usr/bin/env python3
"""interlace_png.py IN OUT: the PNG IN with its rows stored interlaced (Adam7)
and every other chunk as it was, so that OUT holds the same pixels in the
same colour type, depth and palette."""
import struct
import sys
import zlib

PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunks(data):
    at = 8
    while at < len(data):
        (n,) = struct.unpack('>I', data[at:at + 4])
        yield data[at + 4:at + 8], data[at + 8:at + 8 + n]
        at += 12 + n


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)


def unfilter(raw, height, row_bytes, bpp):
    rows, prior, at = [], bytearray(row_bytes), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + row_bytes])
        at += 1 + row_bytes
        for i in range(row_bytes):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prior[i], prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prior = line
    return rows


def pixels(line, width, bits):
    """The row as a list of pixels: ints for packed depths, byte strings else."""
    if bits >= 8:
        n = bits // 8
        return [bytes(line[x * n:(x + 1) * n]) for x in range(width)]
    per = 8 // bits
    return [(line[x // per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1) for x in range(width)]


def pack(values, bits):
    if bits >= 8:
        return b''.join(values)
    out, per = bytearray((len(values) * bits + 7) // 8), 8 // bits
    for x, v in enumerate(values):
        out[x // per] |= v << (8 - bits * (x % per + 1))
    return bytes(out)


def main(source, target):
    data = open(source, 'rb').read()
    parts = list(chunks(data))
    ihdr = next(body for kind, body in parts if kind == b'IHDR')
    width, height, depth, colour, comp, filt, interlace = struct.unpack('>IIBBBBB', ihdr)
    if interlace != 0:
        sys.exit('already interlaced')
    bits = depth * CHANNELS[colour]
    row_bytes = (width * bits + 7) // 8
    raw = zlib.decompress(b''.join(body for kind, body in parts if kind == b'IDAT'))
    rows = [pixels(line, width, bits) for line in unfilter(raw, height, row_bytes, max(1, bits // 8))]
    out = bytearray()
    for x0, y0, dx, dy in PASSES:
        for y in range(y0, height, dy):
            values = rows[y][x0::dx]
            if values:
                out += b'\0' + pack(values, bits)
    head = struct.pack('>IIBBBBB', width, height, depth, colour, comp, filt, 1)
    result = bytearray(data[:8])
    wrote = False
    for kind, body in parts:
        if kind == b'IHDR':
            result += chunk(kind, head)
        elif kind == b'IDAT':
            if not wrote:
                result += chunk(b'IDAT', zlib.compress(bytes(out), 9))
                wrote = True
        else:
            result += chunk(kind, body)
    open(target, 'wb').write(result)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
