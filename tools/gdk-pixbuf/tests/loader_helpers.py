"""What the loader's tests share: the source tree, the built module and
converter, the samples."""

import glob
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OUT = os.path.join(ROOT, "build", "native", "out")
MODULE = os.environ.get("QUARL_LOADER_MODULE", os.path.join(OUT, "libpixbufloader-gemimg.so"))
CONVERTER = os.environ.get("QUARL_CONVERTER", os.path.join(OUT, "quarl"))
SAMPLES = sorted(glob.glob(os.path.join(ROOT, "samples", "*.img")))
