"""A host of QUARL.flt over ctypes: the filter record, its six callbacks, and
sessions that open, import and export GEM IMG files through FilterEntry.

Rows are exchanged in the filter's host layout: packed pixels (1, 4 or 8 bits
of palette index, or 3 bytes blue, green, red), each row padded to a multiple
of 4 bytes, host row 0 the bottom row of the picture. Palettes are lists of
(red, green, blue) tuples on this side.
"""

import ctypes
import operator
import os
import threading
from ctypes import CFUNCTYPE, c_int16, c_int32, c_size_t, c_uint8, c_uint32, c_void_p

from PIL import Image

# Codes FilterEntry leaves in ErrorCode.
ERR_NO_MEMORY = 26481
ERR_READ = 26483
ERR_CALLBACK_FAILED = 26484
ERR_BAD_FORMAT = 26486
ERR_UNSUPPORTED_PALETTE = 26487
ERR_DECODE_READ = 26488
ERR_PALETTE_TOO_LARGE = 26489
ERR_ABORTED = 26493

_ERRORS = {
    ERR_NO_MEMORY: ("ErrNoMemory", "out of memory"),
    ERR_READ: ("ErrRead", "the source could not be read"),
    ERR_CALLBACK_FAILED: ("ErrCallbackFailed", "the host refused a row or a write"),
    ERR_BAD_FORMAT: ("ErrBadFormat", "not a GEM IMG file the filter accepts (header or plane count)"),
    ERR_UNSUPPORTED_PALETTE: ("ErrUnsupportedPalette", "the palette cannot be described by any IMG header"),
    ERR_DECODE_READ: ("ErrDecodeRead", "the image data ends early or cannot be read"),
    ERR_PALETTE_TOO_LARGE: ("ErrPaletteTooLarge", "the palette block holds too many entries"),
    ERR_ABORTED: ("ErrAborted", "cancelled"),
}

_IMPORT, _EXPORT, _OPEN, _CLOSE = 1, 2, 3, 6
_FLAG_RESAMPLE = 0x40
# The largest line width and line count an IMG header word holds.
MAX_SIDE = 65535
# 72 dots per inch in pixels per kilometre, the unit of the record.
DEFAULT_RESOLUTION = 2834645


class FilterError(OSError):
    """The filter refused: the message ends with its words for the code."""

    def __init__(self, what, code=0):
        self.code = code
        if code:
            name, words = _ERRORS.get(code, ("unknown", "unknown error"))
            what = "%s: %s (%s %d)" % (what, words, name, code)
        super().__init__(what)


_ReadProc = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32)
_SeekProc = CFUNCTYPE(c_int32, c_void_p, c_int32, c_int32)
_WriteProc = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32, c_int32)
_GetRowProc = CFUNCTYPE(c_int32, c_void_p, c_int32, c_int32, c_int32, c_int32, c_void_p)
_PutRowProc = CFUNCTYPE(c_int32, c_void_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_int32, c_size_t)
_ScaleRowProc = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32, c_int32, c_int16)


def _host_bytes(n):
    return c_uint8 * n


class Record(ctypes.Structure):
    """FLTCLIPDATA as a 64-bit process lays it out (abi/fltclipdata.h):
    the same fields at their natural width and alignment."""

    _fields_ = [
        ("HostBytes0", _host_bytes(4)),
        ("Flags", c_uint32),
        ("HostBytes8", _host_bytes(4)),
        ("DescWord12", c_int32),
        ("DescWord16", c_int32),
        ("HostBytes20", _host_bytes(4)),
        ("Width", c_int32),
        ("Height", c_int32),
        ("BitsPerPixel", c_int32),
        ("SourceBitsPerPixel", c_int32),
        ("XResolution", c_int32),
        ("YResolution", c_int32),
        ("HostBytes48", _host_bytes(4)),
        ("DescWord52", c_int32),
        ("HostBytes56", _host_bytes(44)),
        ("SourceRect", c_int32 * 4),
        ("HostBytes116", _host_bytes(4)),
        ("ErrorCode", c_int32),
        ("HostBytes124", _host_bytes(4)),
        ("PaletteCount", c_int32),
        ("Palette", c_void_p),
        ("FileSize", c_uint32),
        ("FilterData", c_void_p),
        ("HostBytes144", _host_bytes(56)),
        ("DescWord200", c_int32),
        ("DescWord204", c_int32),
        ("HostBytes208", _host_bytes(64)),
        ("CallbackContext", c_size_t),
        ("HostBytes276", _host_bytes(100)),
        ("ScaleRowProc", _ScaleRowProc),
        ("HostBytes380", _host_bytes(20)),
        ("WriteProc", _WriteProc),
        ("GetRowProc", _GetRowProc),
        ("SeekProc", _SeekProc),
        ("HostBytes412", _host_bytes(8)),
        ("ReadProc", _ReadProc),
        ("PutRowProc", _PutRowProc),
    ]


def row_stride(width, bits):
    """Bytes of one host row: (width x bits + 7) / 8 rounded up to 4."""
    return (width * bits + 7) // 8 + 3 & ~3


# ------------------------------------------------------------------ the library

def filter_candidates():
    """Where the filter is looked for, in order: the file QUARL_FILTER names
    (and nothing else when it is set); the installed filter, relative to
    this package; the source tree's native build, for development."""
    named = os.environ.get("QUARL_FILTER")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    relative = []
    try:
        from . import _installed  # written by cmake --install

        relative.append(_installed.FILTER_FROM_PACKAGE)
    except (ImportError, AttributeError):  # the installed package names its library only
        pass
    # <prefix>/lib/python3.x/site-packages/quarl_pillow -> <prefix>/lib/quarl
    relative.append(os.path.join("..", "..", "..", "quarl", "QUARL.flt"))
    # python/quarl_pillow -> build/native/out, in the source tree
    if os.path.exists(os.path.join(here, "..", "pyproject.toml")):
        relative.append(os.path.join("..", "..", "build", "native", "out", "QUARL.flt"))
    found = []
    for path in relative:
        path = os.path.normpath(os.path.join(here, path))
        if path not in found:
            found.append(path)
    return found


_library = None
_library_lock = threading.Lock()
# The filter's process-wide state is not its own to lock: one FilterEntry
# call at a time, whatever the record.
_call_lock = threading.RLock()


def _load_library():
    candidates = filter_candidates()
    for path in candidates:
        if not os.path.exists(path):
            continue
        try:
            library = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
            entry = library.FilterEntry
        except (OSError, AttributeError) as error:
            raise OSError("cannot load the filter %s: %s" % (path, error)) from None
        entry.argtypes = (c_int32, ctypes.POINTER(Record))
        entry.restype = c_int32
        return library
    if os.environ.get("QUARL_FILTER"):
        raise OSError("the filter QUARL_FILTER names does not exist: %s" % candidates[0])
    raise OSError(
        "cannot find the filter QUARL.flt (looked for %s); set QUARL_FILTER to its path" % ", ".join(candidates)
    )


def library():
    """The filter, loaded on first use and kept for the life of the process."""
    global _library
    with _library_lock:
        if _library is None:
            _library = _load_library()
        return _library


_libc = ctypes.CDLL(None)
_libc.calloc.restype = c_void_p
_libc.calloc.argtypes = (c_size_t, c_size_t)


# ------------------------------------------------------------------ resampling

def _nearest(source_width, width):
    return [x * source_width // width for x in range(width)]


def make_row_scaler(source_width, width, bits):
    """The host's ScaleRowProc as a function of the source row's bytes:
    destination pixel x takes source pixel x * source_width / width, as the
    converter's --size does. Packed pixels are spread to a byte each and
    packed again by Pillow's raw codecs."""
    picks = _nearest(source_width, width)
    if bits in (8, 24):
        n = bits // 8
        picks = [n * sx + c for sx in picks for c in range(n)]
    if len(picks) == 1:
        i = picks[0]
        pick = lambda row: row[i:i + 1]  # noqa: E731 - itemgetter gives a tuple only for two or more
    else:
        getter = operator.itemgetter(*picks)
        pick = lambda row: bytes(getter(row))  # noqa: E731
    if bits in (8, 24):
        return pick
    packing = "P;%d" % bits

    def scale_packed(row):
        spread = Image.frombytes("P", (source_width, 1), row, "raw", packing).tobytes()
        return Image.frombytes("P", (width, 1), pick(spread)).tobytes("raw", packing)

    return scale_packed


# ------------------------------------------------------------------ sessions

class Description:
    """What the filter's open reports."""

    def __init__(self, width, height, bits, palette, resolution):
        self.width = width
        self.height = height
        self.bits = bits
        self.palette = palette  # [(r, g, b)], empty for 24 bits
        self.resolution = resolution  # (x, y) in pixels per kilometre


class _Session:
    """One record, its callbacks and what they work on. Closed on exit."""

    def __init__(self, fp=None, file_size=0):
        self.library = library()
        self.fp = fp
        self.record = Record()
        self.empty_reads = 0  # reads that found nothing: the file is cut short
        self.exception = None  # raised by a callback, raised again after the call
        self.on_row = None  # import: (top, bytes) for each row
        self.row_width = 0
        self.row_count = 0
        self.next_top = 0
        self.delivered_before_end = -1
        self.fault = None
        self.get_row = None  # export: top -> bytes of a full row
        self.written = 0
        self._scalers = {}
        r = self.record
        r.FileSize = min(max(file_size, 0), 0xFFFFFFFF)
        # The callback objects must outlive every call that may use them.
        self._procs = (
            _ReadProc(self._guard(self._read, 0)),
            _SeekProc(self._guard(self._seek, 0)),
            _WriteProc(self._guard(self._write, 0)),
            _GetRowProc(self._guard(self._get_row, 0)),
            _PutRowProc(self._guard(self._put_row, 0)),
            _ScaleRowProc(self._guard(self._scale_row, 0)),
        )
        (r.ReadProc, r.SeekProc, r.WriteProc, r.GetRowProc, r.PutRowProc, r.ScaleRowProc) = self._procs
        r.CallbackContext = 1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # Close releases the session, the palette and the compression type,
        # whatever the calls before left behind.
        self.call(_CLOSE)
        return False

    def call(self, code):
        with _call_lock:
            result = self.library.FilterEntry(code, ctypes.byref(self.record))
        if self.exception is not None:
            exception, self.exception = self.exception, None
            raise exception
        return result

    def _guard(self, function, refused):
        # No exception may cross the filter: it is kept, the operation
        # cancelled at the next callback that can refuse, and raised again
        # once FilterEntry has returned.
        def callback(*args):
            if self.exception is not None:
                self.record.ErrorCode = ERR_ABORTED
                return refused
            try:
                return function(*args)
            except BaseException as exception:  # noqa: B902 - KeyboardInterrupt too
                self.exception = exception
                self.record.ErrorCode = ERR_ABORTED
                return refused

        return callback

    # -------------------------------------------------------------- callbacks

    def _read(self, record, buffer, count):
        if count <= 0:
            return 0
        data = self.fp.read(count)
        if not data:
            self.empty_reads += 1
            return 0
        ctypes.memmove(buffer, data, len(data))
        return len(data)

    def _seek(self, record, offset, origin):
        if origin == 0:
            self.fp.seek(max(offset, 0))
        else:
            self.fp.seek(max(self.fp.tell() + offset, 0))
        return 1

    def _put_row(self, data, host_row, zero, one, pixels, bytes_per_row, percent, context):
        if data == ctypes.addressof(self.record) and not (host_row or zero or one or pixels or bytes_per_row):
            return 1  # the start notice
        bits = self.record.BitsPerPixel
        stride = row_stride(self.row_width, bits)
        top = self.row_count - 1 - host_row
        if not data or pixels != self.row_width or bytes_per_row < stride or top != self.next_top:
            self.fault = "the filter delivered an unexpected row %d of %d pixels in %d bytes" % (
                host_row, pixels, bytes_per_row)
            return 0
        if self.delivered_before_end < 0 and self.empty_reads:
            self.delivered_before_end = self.next_top
        self.next_top += 1
        self.on_row(top, ctypes.string_at(data, stride))
        return 1

    def _scale_row(self, source, destination, source_width, width, bits):
        if source_width <= 0 or width <= 0 or bits not in (1, 4, 8, 24):
            return 1
        key = (source_width, width, bits)
        scaler = self._scalers.get(key)
        if scaler is None:
            scaler = self._scalers[key] = make_row_scaler(source_width, width, bits)
        row = scaler(ctypes.string_at(source, (source_width * bits + 7) // 8))
        ctypes.memmove(destination, row, len(row))
        return 1

    def _get_row(self, row, zero, host_row, pixels, one, record):
        height = self.record.Height
        if not 0 <= host_row < height:
            return 0
        data = self.get_row(height - 1 - host_row)
        ctypes.memmove(row, data, min(len(data), row_stride(self.record.Width, self.record.BitsPerPixel)))
        return 1

    def _write(self, record, data, count, percent):
        if count < 0:
            return 0
        if count:
            self.fp.write(ctypes.string_at(data, count))
            self.written += count
        return 1

    # -------------------------------------------------------------- steps

    def open(self, complete=True):
        if not self.call(_OPEN):
            raise FilterError("cannot open as IMG", self.record.ErrorCode)
        if complete and self.empty_reads:
            raise FilterError("the file is cut short: it ends inside its header")
        r = self.record
        bits = r.BitsPerPixel
        if bits not in (1, 4, 8, 24):
            raise FilterError("the filter reported %d bits per pixel" % bits)
        palette = []
        if bits != 24 and r.Palette and r.PaletteCount > 0:
            raw = ctypes.string_at(r.Palette, 3 * min(r.PaletteCount, 256))
            palette = [(raw[i + 2], raw[i + 1], raw[i]) for i in range(0, len(raw), 3)]
        if r.Width <= 0 or r.Height <= 0:
            raise FilterError("the picture is empty (%d x %d)" % (r.Width, r.Height))
        return Description(r.Width, r.Height, bits, palette, (r.XResolution, r.YResolution))


def file_size(fp):
    """The size of a seekable file, its position left at the start."""
    fp.seek(0, os.SEEK_END)
    size = fp.tell()
    fp.seek(0)
    return size


def describe(fp, size):
    """Opens the file through the filter: FilterError when it is refused."""
    with _Session(fp, size) as session:
        return session.open()


class CutShort(FilterError):
    """The file ended before its last row. The rows were all delivered: the
    filter repeats the last good row to the end while its estimate of the
    data left is positive, and `rows` are the rows before the end."""

    def __init__(self, message, rows):
        self.rows = rows
        super().__init__(message)


def import_rows(fp, size, on_row, rect=None, resample=None, allow_cut=False):
    """Imports the file's rows, each handed to on_row(top, data) from the top
    row down, data a full host row. With rect (left, top, right, bottom,
    inclusive, inside the picture) only that part, with resample (width,
    height) the filter's resampled rows at that size, else the whole
    picture. Returns the Description; raises FilterError, or CutShort for a
    file that ends early unless allow_cut."""
    with _Session(fp, size) as session:
        description = session.open()
        r = session.record
        if resample is not None:
            width, height = resample
            r.SourceRect[:] = (0, 0, width - 1, height - 1)
            r.Flags = _FLAG_RESAMPLE
        else:
            left, top, right, bottom = rect or (0, 0, description.width - 1, description.height - 1)
            width, height = right - left + 1, bottom - top + 1
            r.SourceRect[:] = (left, top, right, bottom)
            r.Flags = 0
        if width <= 0 or height <= 0:
            raise FilterError("the size asked for, %d x %d, holds no pixels" % (width, height))
        session.row_width, session.row_count = width, height
        session.on_row = on_row
        imported = session.call(_IMPORT)
        if session.fault:
            raise FilterError(session.fault)
        if not imported:
            raise FilterError("cannot import", r.ErrorCode)
        if session.empty_reads and not allow_cut:
            where = ""
            if rect is None and resample is None and session.delivered_before_end >= 0:
                where = ", after %d of %d rows" % (session.delivered_before_end, height)
            raise CutShort("cannot import: the file is cut short" + where, session.delivered_before_end)
        if session.next_top != height:
            raise FilterError("the filter delivered %d of %d rows" % (session.next_top, height))
        return description


def export_rows(fp, width, height, bits, palette, get_row, resolution=(DEFAULT_RESOLUTION, DEFAULT_RESOLUTION)):
    """Writes an IMG file of the picture to fp: get_row(top) gives each row
    (top 0 is the top row) as the bytes of a host row; palette is a list of
    (r, g, b). Raises FilterError, with the code ERR_UNSUPPORTED_PALETTE
    when no IMG header describes the palette (nothing is written then)."""
    with _Session(fp) as session:
        r = session.record
        r.Width, r.Height, r.BitsPerPixel = width, height, bits
        r.XResolution, r.YResolution = resolution
        if palette:
            block = _libc.calloc(len(palette), 3)
            if not block:
                raise MemoryError("no memory for the palette")
            ctypes.memmove(block, bytes(c for (red, green, blue) in palette for c in (blue, green, red)),
                           3 * len(palette))
            # The filter's close releases it.
            r.Palette = block
            r.PaletteCount = len(palette)
        session.get_row = get_row
        if not session.call(_EXPORT):
            error = FilterError("cannot write IMG", r.ErrorCode)
            error.written = session.written
            raise error
        return session.written
