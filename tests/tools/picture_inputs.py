#!/usr/bin/env python3
"""Small input files the converter's picture readers are tested with, made
from files the Debian tools write: an EXIF orientation put into a JPEG,
and headers that claim far more pixels than their files hold.

    picture_inputs.py exif IN.jpg ORIENTATION OUT.jpg
    picture_inputs.py claim FORMAT IN OUT     (jpeg gif bmp tiff webp)
    picture_inputs.py density IN.jpg UNIT X Y OUT.jpg   (the JFIF density)
"""
import struct
import sys


def exif_jpeg(data, orientation):
    # An APP1 segment with one IFD entry, Orientation (0x0112, SHORT, 1),
    # right after the start of image.
    tiff = b"MM\0*" + struct.pack(">I", 8) + struct.pack(">H", 1)
    tiff += struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    body = b"Exif\0\0" + tiff
    segment = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    assert data[:2] == b"\xff\xd8"
    return data[:2] + segment + data[2:]


def jfif_density(data, unit, x, y):
    # The JFIF segment right after the start of image: its units byte and
    # 16-bit densities follow "JFIF\0" and the version.
    assert data[2:4] == b"\xff\xe0" and data[6:11] == b"JFIF\0"
    return data[:13] + struct.pack(">BHH", unit, x, y) + data[18:]


def claim(kind, data):
    data = bytearray(data)
    if kind == "jpeg":
        # The frame header's height and width.
        i = 2
        while i < len(data):
            marker = data[i + 1]
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            if marker in (0xC0, 0xC1, 0xC2):
                data[i + 5:i + 9] = struct.pack(">HH", 65000, 65000)
                return bytes(data)
            i += 2 + length
        raise SystemExit("no frame header")
    if kind == "gif":
        data[6:10] = struct.pack("<HH", 65535, 65535)
        i = data.index(b",")  # the first image descriptor
        data[i + 5:i + 9] = struct.pack("<HH", 65535, 65535)
        return bytes(data)
    if kind == "bmp":
        data[18:26] = struct.pack("<ii", 60000, 60000)
        return bytes(data)
    if kind == "tiff":
        little = data[:2] == b"II"
        end = "<" if little else ">"
        ifd = struct.unpack(end + "I", data[4:8])[0]
        count = struct.unpack(end + "H", data[ifd:ifd + 2])[0]
        for k in range(count):
            at = ifd + 2 + 12 * k
            tag, typ = struct.unpack(end + "HH", data[at:at + 4])
            if tag in (256, 257):
                if typ == 3:
                    data[at + 8:at + 10] = struct.pack(end + "H", 60000)
                else:
                    data[at + 8:at + 12] = struct.pack(end + "I", 60000)
        return bytes(data)
    if kind == "webp":
        # A lossless stream: 14-bit width and height minus one after the
        # signature byte 0x2f.
        i = data.index(b"VP8L") + 8
        assert data[i] == 0x2F
        bits = struct.unpack("<I", data[i + 1:i + 5])[0]
        bits = (bits & ~0xFFFFFFF) | 16383 | (16383 << 14)
        data[i + 1:i + 5] = struct.pack("<I", bits)
        return bytes(data)
    raise SystemExit("unknown format " + kind)


def main():
    if sys.argv[1] == "exif":
        data = open(sys.argv[2], "rb").read()
        out = exif_jpeg(data, int(sys.argv[3]))
        open(sys.argv[4], "wb").write(out)
    elif sys.argv[1] == "density":
        data = open(sys.argv[2], "rb").read()
        out = jfif_density(data, *(int(v) for v in sys.argv[3:6]))
        open(sys.argv[6], "wb").write(out)
    elif sys.argv[1] == "claim":
        out = claim(sys.argv[2], open(sys.argv[3], "rb").read())
        open(sys.argv[4], "wb").write(out)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
