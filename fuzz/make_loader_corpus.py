#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_gdk_pixbuf (the gdk-pixbuf loader's
incremental path) into fuzz/corpus/gdk_pixbuf. Run once after changing it;
its output is committed.

    python3 fuzz/make_loader_corpus.py

Each seed is an IMG file followed by what fuzz/fuzz_gdk_pixbuf.cpp reads
off its end: for a size of its own the height and width words, then the
word that picks the increments (bits 0-3: increments of up to 2^n bytes),
then the mode byte (bits 0-1: the file's own size, a thumbnail's box of
16 + 4 x (bits 2-7) pixels, a size of its own, the size alone).

The files: the bundled samples, files cut in the header and in the data
(where the filter would repeat rows, and where it fails), and small files
whose headers claim large pages, at and past the loader's cap, and files
whose pixels are not square.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402  (the IMG header and record helpers)
from make_converter_corpus import words  # noqa: E402

OWN, THUMBNAIL, CHOSEN, SIZE_ONLY = range(4)


def seed(data, mode, increments, width=0, height=0):
    tail = words(increments, width, height) if mode & 3 == CHOSEN else words(increments)
    return data + tail + bytes([mode])


def loader_seeds():
    h = make_corpus.header
    files = {}
    for name in sorted(os.listdir(os.path.join(ROOT, "samples"))):
        if name.endswith(".img"):
            with open(os.path.join(ROOT, "samples", name), "rb") as f:
                files["sample-" + name[:-4]] = f.read()
    text = files["sample-text-1bit"]
    files["cut-rows-repeat"] = text[:1000]
    files["cut-in-header"] = text[:12]
    files["header-only"] = text[:16]
    files["cut-in-data"] = files["sample-grey-8planes"][:len(files["sample-grey-8planes"]) // 2]
    # Small files claiming large pages, at the cap and past it, and a
    # page past it that a few kilobytes hold in earnest.
    files["claims-16384-24planes"] = h(16384, 16384, planes=24, length=9, colour_mode=0) + bytes(161)
    files["claims-16000-8planes"] = h(16000, 16000, planes=8) + bytes(43)
    files["claims-62075x59698"] = h(62075, 59698, planes=24, length=9, colour_mode=0) + bytes(161)
    page = b"".join(make_corpus.replicate(255) + make_corpus.clear(127) * 32 + make_corpus.clear(32)
                    for _ in range(65))
    files["white-32768x16384-page"] = h(32768, 16384) + page
    seeds = {}
    for i, (name, data) in enumerate(sorted(files.items())):
        increments = [0, 3, 7, 12][i % 4]
        seeds[name] = seed(data, OWN, increments)
        seeds[name + "-thumbnail"] = seed(data, THUMBNAIL | (8 << 2), 12 - increments)
    seeds["sample-page-1bit-chosen"] = seed(files["sample-page-1bit"], CHOSEN, 5, 33, 7)
    seeds["sample-rgb-truecolour-chosen"] = seed(files["sample-rgb-truecolour"], CHOSEN, 9, 300, 200)
    seeds["sample-text-1bit-size-only"] = seed(files["sample-text-1bit"], SIZE_ONLY, 4)
    # Pixels that are not square (header words 5 and 6): an incremental
    # load is told the size at their real proportions.
    for name, pixel in (("tall", (169, 372)), ("wide", (372, 169))):
        data = text[:8] + pixel[0].to_bytes(2, "big") + pixel[1].to_bytes(2, "big") + text[12:]
        seeds["text-1bit-%s-pixels" % name] = seed(data, OWN, 7)
        seeds["text-1bit-%s-pixels-thumbnail" % name] = seed(data, THUMBNAIL | (4 << 2), 5)
    return seeds


def main():
    make_corpus.write_all(os.path.join(HERE, "corpus", "gdk_pixbuf"), loader_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
