"""GEM IMG bitmaps for Pillow, through libquarl and its filter QUARL.flt.

Importing the package registers the format with Pillow:

    import quarl_pillow
    from PIL import Image
    im = Image.open("scan.img")        # mode 1, P, L or RGB
    im.draft(None, (200, 200))         # optional: load a smaller picture
    im.save("copy.img")

The library libquarl.so.1 is loaded from where QUARL_LIBRARY names it, else
from the install beside the package (<prefix>/lib), else from the source
tree's build/native/out, else by the system's library search. The library
finds the filter itself (QUARL_FILTER, beside the library, or its installed
folder).
"""

from ._library import CutShort, FilterError, library_candidates
from ._plugin import EXTENSION, EXTENSIONS, FORMAT, MIME, GemImageFile, register

__all__ = ["CutShort", "FilterError", "GemImageFile", "FORMAT", "MIME", "EXTENSION", "EXTENSIONS", "library_candidates",
           "register"]
__version__ = "0.1.0"

register()
