"""GEM IMG bitmaps for Pillow, through the quarl filter QUARL.flt.

Importing the package registers the format with Pillow:

    import quarl_pillow
    from PIL import Image
    im = Image.open("scan.img")        # mode 1, P, L or RGB
    im.draft(None, (200, 200))         # optional: load a smaller picture
    im.save("copy.img")

The filter is found where QUARL_FILTER names it, else installed beside the
package (<prefix>/lib/quarl/QUARL.flt), else in the source tree's
build/native/out.
"""

from ._filter import CutShort, FilterError, filter_candidates
from ._plugin import EXTENSION, FORMAT, MIME, GemImageFile, register

__all__ = ["CutShort", "FilterError", "GemImageFile", "FORMAT", "MIME", "EXTENSION", "filter_candidates"]
__version__ = "0.1.0"

register()
