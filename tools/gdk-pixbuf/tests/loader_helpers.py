"""What the loader's tests share: the source tree, the built module and
converter, the samples."""

import glob
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OUT = os.path.join(ROOT, "build", "native", "out")
MODULE = os.environ.get("QUARL_LOADER_MODULE", os.path.join(OUT, "libpixbufloader-gemimg.so"))
CONVERTER = os.environ.get("QUARL_CONVERTER", os.path.join(OUT, "quarl"))
SAMPLES = sorted(glob.glob(os.path.join(ROOT, "samples", "*.img")))


def pixels(pixbuf):
    """RGB bytes row by row, without padding or alpha."""
    w, h, n = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    data = pixbuf.read_pixel_bytes().get_data()
    stride = pixbuf.get_rowstride()
    rows = (data[y * stride:y * stride + w * n] for y in range(h))
    if n == 3:
        return b"".join(rows)
    return b"".join(bytes(b for i, b in enumerate(row) if i % n < 3) for row in rows)
