"""GEM IMG files in Pillow, read and written through libquarl.

Open gives mode "1" (1 bit per pixel), "P" with the filter's palette (4
bits), "L" (8 bits: the grey ramp) or "RGB" (24 bits). draft() with a size
makes load() take libquarl's reduced rows, each pixel the mean of those it
covers, as "L" (a picture of grey colours, or when "L" is asked for) or
"RGB"; crop() before load() takes
only the rows and columns of the box. Save hands the picture to the
library's writer, which chooses the depth as the converter does for a PNG
of the same picture (or takes the depth, dither and background asked for;
palette="ximg" writes a palette no plain header holds into an XIMG file).
What the converter changes on reading a PNG of the picture is changed here
the same way and said the same way: a palette's transparent entries
composited in the palette, alpha composited pixel by pixel, 16-bit grey
reduced to 8 bits.
"""

import math
import os
import warnings

from PIL import Image, ImageColor, ImageFile, ImageMath, ImagePalette

from . import _library

FORMAT = "GEM"
MIME = "image/x-gem"
EXTENSION = ".img"
# Every extension the format answers to: Image.open goes by content, save
# by the name (a .ximg name writes palette="ximg" unless told otherwise).
EXTENSIONS = (".img", ".ximg")


def _accept(prefix):
    # Pillow shows the first 16 bytes: eight header words, before the
    # markers of the variants (XIMG, STTT, TIMG and HyperPaint's word 9).
    # So: a header version of 0 to 3, a header of 8 words or more and a
    # plane count some variant holds (1 to 8, 16, 24 or 32); the library
    # then reads the rest of the header and refuses what it does not read.
    # Disk images that share the extension do not start like that.
    return (
        len(prefix) >= 6
        and prefix[0] == 0
        and prefix[1] <= 3
        and (prefix[2] << 8 | prefix[3]) >= 8
        and prefix[4] == 0
        and (1 <= prefix[5] <= 8 or prefix[5] in (16, 24, 32))
    )


_WHITE, _BLACK = (255, 255, 255), (0, 0, 0)


def _is_grey_ramp(palette):
    return 0 < len(palette) <= 256 and all(c == (i, i, i) for i, c in enumerate(palette))


def _layout(info):
    """The Pillow mode of a picture the library describes, the rows to ask
    it for, and the raw mode that places them."""
    bits, palette = info.bits, info.palette
    if bits == 24:
        return "RGB", _library.FORMAT_RGB, "RGB"
    if bits == 1 and palette[:2] in ([_WHITE, _BLACK], [_BLACK, _WHITE]):
        # Grey rows of black and white are 0 and 255, whichever index is
        # white.
        return "1", _library.FORMAT_GREY, "1;8"
    if bits == 8 and len(palette) == 256 and _is_grey_ramp(palette):
        return "L", _library.FORMAT_GREY, "L"
    return "P", _library.FORMAT_INDEXED, "P"


def _set_mode(image, mode):
    try:
        image.mode = mode
    except AttributeError:  # a read-only property in newer Pillow
        image._mode = mode


def _dpi(pixel_size):
    """The header's pixel size in micrometres as dots per inch; None when
    either side is unknown (0)."""
    if not all(pixel_size):
        return None
    return tuple(25400 / micrometres for micrometres in pixel_size)


class GemImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "GEM IMG bitmap"

    def _open(self):
        try:
            reader = _library.Reader(self.fp)
        except _library.FilterError as error:
            if error.status == _library.ERROR_FORMAT and error.code:
                raise SyntaxError(str(error)) from None  # the filter does not take it: not this format
            raise
        self._reader = reader
        info = reader.info
        mode, self._row_format, self._rawmode = _layout(info)
        # Averaged pixels have no palette index: what a reduction gives.
        self._grey = info.bits != 24 and all(r == g == b for r, g, b in info.palette)
        _set_mode(self, mode)
        self._size = (info.width, info.height)
        self._full_size = self._size
        self._resample = None  # the size draft() asked for
        if mode == "P":
            rgb = bytes(c for colour in info.palette for c in colour)
            self.palette = ImagePalette.raw("RGB", rgb)
        dpi = _dpi(info.pixel_size)
        if dpi:
            self.info["dpi"] = dpi
        if info.palette_clamped > 0:
            # The colours differ from what the file's words say: said, as
            # the converter says it.
            name = os.path.basename(self.filename) if isinstance(self.filename, str) and self.filename else "IMG"
            count = info.palette_clamped
            warnings.warn("%s: %d XIMG palette value%s above 1000 clamped to 1000"
                          % (name, count, "" if count == 1 else "s"), stacklevel=2)
        # Not a tile any decoder of Pillow's reads: load() is the library's.
        self.tile = [("quarl", (0, 0) + self.size, 0, None)]

    def draft(self, mode, size):
        """Asks load() for a smaller picture, at least `size` in both
        directions and of the same proportions, each pixel the mean of the
        picture's pixels it covers (as JPEG's draft scales the picture in
        its decoder). Averaged pixels have no palette index, so the mode may
        change, as JPEG's draft changes it: "L" for a picture of grey
        colours (1-bit, the grey ramps) or when `mode` is "L", else "RGB".
        Returns (mode, box) as Pillow's draft does, or None when the picture
        is not made smaller (the mode then stays)."""
        if not self.tile or size is None:
            return None
        width, height = self._full_size
        want_w, want_h = (math.ceil(v) for v in size)  # thumbnail() asks in fractions
        if want_w <= 0 or want_h <= 0 or (want_w >= width and want_h >= height):
            return None
        # The side that needs less reduction decides.
        if width * want_h <= height * want_w:
            new = (want_w, max(1, math.ceil(height * want_w / width)))
        else:
            new = (max(1, math.ceil(width * want_h / height)), want_h)
        if new[0] >= width and new[1] >= height:
            return None
        self._resample = new
        self._size = new
        if mode == "L" or self._grey:
            reduced = "L", _library.FORMAT_GREY, "L"
        else:
            reduced = "RGB", _library.FORMAT_RGB, "RGB"
        if reduced[0] != self.mode:
            _set_mode(self, reduced[0])
            self._row_format, self._rawmode = reduced[1], reduced[2]
            self.palette = None
        return self.mode, (0, 0) + new

    def load(self):
        if self.tile and self.fp is None:
            raise OSError("cannot load this image: its file is closed")
        if self.tile:
            self.im = self._import(resample=self._resample)
            self._reader.close()
            self.tile = []
            if getattr(self, "_exclusive_fp", False) and getattr(self, "_close_exclusive_fp_after_loading", True):
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)

    def crop(self, box=None):
        """Before load(), a box inside the picture is read on its own: the
        filter decodes down to the box's last row and hands over only the
        box."""
        if box is None or not self.tile or self._resample is not None or self.fp is None:
            return super().crop(box)
        if box[2] < box[0]:
            raise ValueError("Coordinate 'right' is less than 'left'")
        if box[3] < box[1]:
            raise ValueError("Coordinate 'lower' is less than 'upper'")
        x0, y0, x1, y1 = (int(round(v)) for v in box)
        width, height = self.size
        inside = (max(x0, 0), max(y0, 0), min(x1, width), min(y1, height))
        # Pillow fills what lies outside the picture with 0.
        out = self._new(Image.core.fill(self.mode, (x1 - x0, y1 - y0), 0))
        if inside[0] >= inside[2] or inside[1] >= inside[3]:
            return out  # nothing of the picture in it
        part = self._new(self._import(rect=(inside[0], inside[1], inside[2] - 1, inside[3] - 1)))
        if inside == (x0, y0, x1, y1):
            return part
        out.paste(part, (inside[0] - x0, inside[1] - y0))
        return out

    def _import(self, rect=None, resample=None):
        """The picture, the box rect (inclusive) or the resampled size as an
        image core."""
        if rect is not None:
            size = (rect[2] - rect[0] + 1, rect[3] - rect[1] + 1)
        else:
            size = resample or self._full_size
        core = Image.core.new(self.mode, size)
        decoder = Image._getdecoder(self.mode, "raw", (self._rawmode, 0, 1))
        decoder.setimage(core, (0, 0) + size)

        def on_row(data):
            status = decoder.decode(data)[1]
            if status < 0:
                raise OSError("cannot place a row of the picture (decoder error %d)" % status)

        try:
            self._reader.read_rows(self._row_format, on_row, rect=rect, size=resample)
        except _library.CutShort:
            # Pillow's own formats keep the rows before the end when told
            # to; the rest stays as the new picture starts, 0.
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise
        finally:
            decoder.cleanup()
        return core


# ------------------------------------------------------------------ saving

# The rows the library takes for each mode Pillow holds: its pixel format
# and the raw mode that gives them.
_ROWS = {
    "1": (_library.FORMAT_INDEXED, "L"),  # 0 and 255, made 0 and 1 below
    "L": (_library.FORMAT_GREY, "L"),
    "P": (_library.FORMAT_INDEXED, "P"),
    "RGB": (_library.FORMAT_RGB, "RGB"),
    "RGBA": (_library.FORMAT_RGBA, "RGBA"),
}
# Modes with transparency that go to the library as RGBA, to be composited
# over the background there.
_WITH_ALPHA = ("LA", "PA", "RGBa")
# 16-bit grey: reduced to 8 bits, as the converter reduces a 16-bit PNG or
# netpbm file. Mode I (Pillow's mode of a 16-bit grey PNG) when its values
# are 16-bit ones.
_SIXTEEN_BITS = ("I;16", "I;16L", "I;16B", "I;16N")
_REDUCED_16 = "16-bit samples reduced to 8 bits"


def _reduced_to_8_bits(image):
    """A 16-bit grey picture as L, each value v as (v x 255 + 32895) >> 16,
    the nearest 8-bit level (libpng's reduction, which the converter takes
    for 16-bit PNG files); mode I only with values of 0 to 65535."""
    if image.mode == "I":
        low, high = image.getextrema()
        if low < 0 or high > 65535:
            raise ValueError("cannot write mode I as IMG: its values run from %d to %d, and only 16-bit ones (0 to "
                             "65535) are taken as grey levels; convert the picture first" % (low, high))
    else:
        image = image.convert("I")
    expression = "convert((a * 255 + 32895) >> 16, 'L')"
    if hasattr(ImageMath, "unsafe_eval"):  # Pillow 10.3 and later: eval is going
        return ImageMath.unsafe_eval(expression, a=image)
    return ImageMath.eval(expression, a=image)


def _transparent(image):
    return (
        image.mode in _WITH_ALPHA
        or (image.mode in ("1", "L", "P", "RGB") and "transparency" in image.info)
        or (image.mode == "P" and image.palette is not None and image.palette.mode == "RGBA")
    )


def _over(value, alpha, background):
    """`value` at opacity `alpha` over `background`, rounded to the nearest
    level, as the converter composites."""
    return (value * alpha + background * (255 - alpha) + 127) // 255


def _composited_palette(image, background):
    """A P picture's palette with its transparent entries composited over
    the background, as the converter does for a palette PNG with
    transparent entries (tRNS): the picture stays indexed, so the depth
    rules and palette="ximg" see its indices, and an entry no pixel uses
    is counted all the same. The alpha of each entry comes from an RGBA
    palette, then from info["transparency"] (one index, or one alpha byte
    per entry as a PNG's tRNS gives it). Returns [(r, g, b)] and the note,
    or None when every entry is opaque."""
    if image.palette is not None and image.palette.mode == "RGBA":
        flat = image.getpalette("RGBA") or []
        entries = [tuple(flat[i:i + 4]) for i in range(0, len(flat) - 3, 4)]
    else:
        flat = image.getpalette() or []
        entries = [tuple(flat[i:i + 3]) + (255,) for i in range(0, len(flat) - 2, 3)]
    alpha = [entry[3] for entry in entries]
    transparency = image.info.get("transparency")
    if isinstance(transparency, int) and 0 <= transparency < len(alpha):
        alpha[transparency] = 0
    elif isinstance(transparency, (bytes, bytearray)):
        for i, a in enumerate(transparency[:len(alpha)]):
            alpha[i] = a
    palette = [tuple(_over(c, a, b) for c, b in zip(entry[:3], background)) for entry, a in zip(entries, alpha)]
    count = sum(1 for a in alpha if a != 255)
    note = None
    if count:
        note = "%d transparent palette entr%s composited over #%02x%02x%02x" % (
            (count, "y" if count == 1 else "ies") + tuple(background))
    return palette, note


def _without_alpha_if_opaque(image):
    """An RGBA picture whose every pixel is opaque as RGB: nothing is
    composited, so nothing is said to be (the converter says nothing for
    an opaque RGBA PNG either)."""
    if image.getchannel("A").getextrema() == (255, 255):
        return image.convert("RGB")
    return image


def _pixel_size(image):
    """The dpi to save (the save's, else the picture's) as the header's
    pixel size in micrometres: 25400 / dpi, truncated as the filter and the
    converter truncate a resolution's quotient, past the float error of a
    dpi that came from a pixel size (25400 / 352 gives back 352); 0 leaves
    the library's default (72 dpi). Returns the sizes and the notes on a
    resolution the header cannot hold, brought to the nearest it can."""
    dpi = image.encoderinfo.get("dpi") or image.info.get("dpi")
    if not dpi:
        return (0, 0), []
    if not isinstance(dpi, (tuple, list)):
        dpi = (dpi,)
    if len(dpi) == 1:
        dpi = (dpi[0], dpi[0])
    sizes, notes = [], []
    for axis, d in zip(("horizontal", "vertical"), dpi[:2]):
        if not d or d <= 0:
            sizes.append(0)
            continue
        micrometres = math.floor(25400 / d + 1e-9)
        fitted = min(max(micrometres, 1), 65535)
        if fitted != micrometres:
            notes.append("the %s resolution of %.4g dpi does not fit the IMG header (0.3876 to 25400 dpi); "
                         "written as %.4g dpi" % (axis, d, 25400 / fitted))
        sizes.append(fitted)
    return tuple(sizes), notes


def _background(value):
    if value is None:
        return (255, 255, 255)
    if isinstance(value, str):
        value = ImageColor.getrgb(value)
    if len(value) not in (3, 4) or not all(isinstance(c, int) and 0 <= c <= 255 for c in value):
        raise ValueError("the background is a colour: (red, green, blue) of 0 to 255 or a name such as '#c0c0c0'; "
                         "not %r" % (value,))
    return tuple(value[:3])


class _RowReader:
    """Row y of the picture as bytes of rawmode (through the table indices
    when given), taken from a band of rows that holds about 64 KiB: one
    copy out of the picture for many rows, whatever order they are asked
    in."""

    def __init__(self, image, rawmode, indices):
        self.image, self.rawmode, self.indices = image, rawmode, indices
        self.width, self.height = image.size
        self.row_bytes = len(image.crop((0, 0, self.width, 1)).tobytes("raw", rawmode))
        self.rows = max(1, 65536 // max(self.row_bytes, 1))
        self.top, self.band = 0, b""

    def __call__(self, y):
        if not self.top <= y < self.top + len(self.band) // self.row_bytes:
            self.top = y
            bottom = min(y + self.rows, self.height)
            self.band = self.image.crop((0, y, self.width, bottom)).tobytes("raw", self.rawmode)
            if self.indices:
                self.band = self.band.translate(self.indices)
        start = (y - self.top) * self.row_bytes
        return self.band[start:start + self.row_bytes]


# The save parameter palette: how a palette that no plain IMG header holds
# is written.
_PALETTE_MODES = {None: _library.PALETTE_PLAIN, "plain": _library.PALETTE_PLAIN, "ximg": _library.PALETTE_XIMG}


def _palette_mode(value):
    key = value.lower() if isinstance(value, str) else value
    if key not in _PALETTE_MODES:
        raise ValueError("the palette is 'plain' (the default) or 'ximg', not %r" % (value,))
    return _PALETTE_MODES[key]


def _save(image, fp, filename):
    options = image.encoderinfo
    depth = options.get("depth") or 0
    # A file named .ximg is one whose palette is its own: the XIMG header
    # where a plain one does not hold the colours.
    named = os.fsdecode(filename) if isinstance(filename, (str, bytes, os.PathLike)) else ""
    palette_mode = _palette_mode(options.get("palette", "ximg" if named.lower().endswith(".ximg") else None))
    dither = bool(options.get("dither"))
    background = _background(options.get("background"))
    pixel_size, notes = _pixel_size(image)
    palette, keyed = None, False
    if image.mode in _SIXTEEN_BITS or image.mode == "I":
        image = _reduced_to_8_bits(image)
        notes.append(_REDUCED_16)
    if image.mode == "P" and _transparent(image):
        palette, note = _composited_palette(image, background)
        notes += [note] if note else []
    elif _transparent(image):
        # One colour made transparent (info["transparency"] of 1, L or RGB,
        # a PNG's tRNS) is said as the converter says it for the PNG.
        keyed = image.mode in ("1", "L", "RGB")
        image = _without_alpha_if_opaque(image.convert("RGBA"))
    elif image.mode == "RGBA":
        image = _without_alpha_if_opaque(image)
    if image.mode not in _ROWS:
        # CMYK among them: the converter's readers of CMYK files turn it into
        # RGB by rules of their own (JPEG's and TIFF's round differently),
        # none of which is the rule for a picture in memory.
        raise ValueError("cannot write mode %s as IMG: an IMG file holds 1, L, P or RGB pictures (RGBA composited "
                         "over the background); convert the picture to one of them first" % image.mode)
    pixel_format, rawmode = _ROWS[image.mode]
    indices = None
    if image.mode == "P" and palette is None:
        flat = image.getpalette() or []
        palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)]
    elif image.mode == "1":
        # Black and white as two palette entries: the library writes them
        # at 1 bit without looking over the rows for the colours first.
        palette = [(0, 0, 0), (255, 255, 255)]
        indices = bytes([0] * 255 + [1])
    row = _RowReader(image, rawmode, indices)

    written = _library.write(fp, image.size, pixel_format, row, palette, pixel_size, depth, dither, background,
                             palette_mode)
    # What the write changed in the picture is said, as the converter says
    # it on stderr.
    name = os.path.basename(os.fsdecode(filename)) if filename else "IMG"
    if keyed:
        written.notes = [note.replace("alpha composited", "transparency (tRNS) composited", 1)
                         if note.startswith("alpha composited") else note for note in written.notes]
    for note in notes + written.notes:
        warnings.warn("%s: %s" % (name, note), stacklevel=3)


def register():
    Image.register_open(FORMAT, GemImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, EXTENSIONS)
    Image.register_mime(FORMAT, MIME)
