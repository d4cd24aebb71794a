"""What the Pillow plugin's tests share: the source tree (with the package
put first on the path), the built converter, the samples."""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
OUT = os.path.join(ROOT, "build", "native", "out")
CONVERTER = os.environ.get("QUARL_CONVERTER", os.path.join(OUT, "quarl"))
SAMPLES = sorted(
    os.path.join(ROOT, "samples", name) for name in os.listdir(os.path.join(ROOT, "samples")) if name.endswith(".img")
)


def pixels(image):
    """The picture as RGB bytes, whatever its mode."""
    return image.convert("RGB").tobytes()
