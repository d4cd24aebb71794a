"""GEM IMG bitmaps for Pillow, through libquarl and its filter QUARL.flt.

Pillow finds no plugins by itself: importing the package registers the
format with Pillow (as GEM, image/x-gem, .img and .ximg), once for the
process:

    import quarl_pillow
    from PIL import Image
    im = Image.open("scan.img")        # mode 1, P, L or RGB
    im.draft(None, (200, 200))         # optional: load a smaller picture
    im.save("copy.img")                # or im.save(out, "GEM")

The library libquarl.so.1 is loaded from where QUARL_LIBRARY names it, else
from the wheel that carries it (_native/), else from the install beside the
package (<prefix>/lib), else from the source tree's build/native/out, else
by the system's library search, else from the system's install folders
(/usr/local/lib, /usr/lib). The library finds the filter itself
(QUARL_FILTER, beside the library, or its installed folder); one that finds
none there is handed the system's installed filter (<prefix>/lib/quarl).
"""

from ._library import CutShort, FilterError, library_candidates
from ._plugin import EXTENSION, EXTENSIONS, FORMAT, MIME, GemImageFile, register

__all__ = ["CutShort", "FilterError", "GemImageFile", "FORMAT", "MIME", "EXTENSION", "EXTENSIONS", "library_candidates",
           "register"]
__version__ = "0.1.0"

register()
