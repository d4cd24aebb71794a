"""GEM IMG files in Pillow, read and written by the filter QUARL.flt.

Open gives mode "1" (1 bit per pixel), "P" with the filter's palette (4
bits), "L" (8 bits: the grey ramp) or "RGB" (24 bits). draft() with a size
makes load() take the filter's resampled rows; crop() before load() takes
only the rows and columns of the box. Save chooses the depth as the
converter does for a PNG of the same picture.
"""

import math

from PIL import Image, ImageFile, ImagePalette

from . import _filter, _library

FORMAT = "GEM"
MIME = "image/x-gem"
EXTENSION = ".img"


def _accept(prefix):
    # Version 1, header length 8 or 9, a plane count the filter reads; disk
    # images that share the extension do not start like that.
    return (
        len(prefix) >= 6
        and prefix[0:2] == b"\x00\x01"
        and prefix[2:4] in (b"\x00\x08", b"\x00\x09")
        and prefix[4] == 0
        and (1 <= prefix[5] <= 8 or prefix[5] == 24)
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
        # Not a tile any decoder of Pillow's reads: load() is the library's.
        self.tile = [("quarl", (0, 0) + self.size, 0, None)]

    def draft(self, mode, size):
        """Asks load() for a smaller picture: the filter's resampled rows,
        at least `size` in both directions and of the same proportions
        (nearest neighbour). The mode stays. Returns (mode, box) as Pillow's
        draft does, or None when the picture is not made smaller."""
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

def _is_black_white(palette):
    if len(palette) == 1:
        return palette[0] in (_WHITE, _BLACK)
    return palette in ([_WHITE, _BLACK], [_BLACK, _WHITE])


def _depth_candidates(palette, largest):
    """The depths to try for an indexed or grey picture, in order, as the
    converter tries them: (bits, palette entries, grey levels instead of the
    pixels). Entries past the largest index in use carry nothing, so each
    depth is also tried with the palette cut to them."""
    n = len(palette)
    used = max(largest, 0) + 1
    candidates = []
    # A 1-bit IMG file is black and white: other two-colour palettes go to
    # 4 bits, where the eight-word colours can still carry them.
    if used <= 2:
        k = min(n, 2)
        if _is_black_white(palette[:k]):
            candidates.append((1, k, False))
        elif used < k and _is_black_white(palette[:used]):
            candidates.append((1, used, False))
    if used <= 16:
        k = min(n, 16)
        candidates.append((4, k, False))
        if used < k:
            candidates.append((4, used, False))
    candidates.append((8, n, False))
    if used < n:
        candidates.append((8, used, False))
    in_use = palette[:min(used, n)]
    if all(r == g == b for r, g, b in in_use) and not _is_grey_ramp(in_use):
        candidates.append((8, 256, True))
    return candidates


_GREY_RAMP = [(i, i, i) for i in range(256)]


def _palette_refusal(entries):
    return (
        "cannot write this palette of %d entries as IMG: 16-colour IMG files carry only the eight-word "
        "colours, the standard colours or the 16-level grey ramp, 256-colour ones only the grey ramp; "
        "convert the picture to RGB to write true colour instead" % entries
    )


def _row_reader(image, rawmode):
    """Row top of the picture as bytes of rawmode."""
    width = image.size[0]
    return lambda top: image.crop((0, top, width, top + 1)).tobytes("raw", rawmode)


def _indexed_rows(image, bits, grey):
    """Rows of an "L" or "P" picture packed to bits, each index replaced by
    its grey level when grey is a table."""
    width = image.size[0]
    read = _row_reader(image, image.mode)
    packing = {1: "P;1", 4: "P;4"}.get(bits)

    def row(top):
        indices = read(top)
        if grey is not None:
            indices = indices.translate(grey)
        if packing:
            indices = Image.frombytes("P", (width, 1), indices).tobytes("raw", packing)
        return indices

    return row


def _resolution(image):
    dpi = image.encoderinfo.get("dpi") or image.info.get("dpi")
    if not dpi:
        return (_filter.DEFAULT_RESOLUTION, _filter.DEFAULT_RESOLUTION)
    # As a PNG carries it, per metre, for the record's pixels per kilometre.
    return tuple(min(int(d / 0.0254 * 1000 + 0.5), 0x7FFFFFFF) if d > 0 else 0 for d in dpi[:2])


def _save(image, fp, filename):
    mode = image.mode
    width, height = image.size
    if mode in ("RGBA", "RGBa", "LA", "La", "PA"):
        raise ValueError("cannot write mode %s as IMG: an IMG file has no transparency; convert the picture "
                         "to RGB, L or P first" % mode)
    if mode not in ("1", "L", "P", "RGB"):
        raise ValueError("cannot write mode %s as IMG: an IMG file holds 1, P (up to 16 colours), L or RGB "
                         "pictures" % mode)
    if width <= 0 or height <= 0:
        raise ValueError("cannot write an empty picture (%d x %d) as IMG" % (width, height))
    if width > _filter.MAX_SIDE or height > _filter.MAX_SIDE:
        raise ValueError("an IMG file holds at most 65535 x 65535 pixels, and this picture is %d x %d"
                         % (width, height))
    resolution = _resolution(image)

    def export(bits, palette, get_row):
        return _filter.export_rows(fp, width, height, bits, palette, get_row, resolution)

    if mode == "RGB":
        export(24, [], _row_reader(image, "BGR"))
        return
    if mode == "1":
        export(1, [_BLACK, _WHITE], _row_reader(image, "1"))
        return
    if mode == "L":
        palette = _GREY_RAMP
    else:
        flat = image.getpalette() or []
        palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)]
        if not palette:
            raise ValueError("cannot write a P picture without a palette as IMG")
    largest = image.getextrema()[1]
    if largest >= len(palette):
        raise ValueError("a pixel uses palette entry %d, but the palette has %d entries" % (largest, len(palette)))
    grey_levels = bytes(palette[i][0] if i < len(palette) else 0 for i in range(256))
    for bits, entries, on_grey_ramp in _depth_candidates(palette, largest):
        chosen = _GREY_RAMP if on_grey_ramp else palette[:entries]
        rows = _indexed_rows(image, bits, grey_levels if on_grey_ramp else None)
        try:
            export(bits, chosen, rows)
            return
        except _filter.FilterError as error:
            # A refused palette leaves nothing written: the next depth.
            if error.code != _filter.ERR_UNSUPPORTED_PALETTE or error.written:
                raise
    raise ValueError(_palette_refusal(len(palette)))


def register():
    Image.register_open(FORMAT, GemImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, EXTENSION)
    Image.register_mime(FORMAT, MIME)
