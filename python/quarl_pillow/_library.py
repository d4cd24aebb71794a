"""libquarl (libquarl.so.1, quarl.h) over ctypes: its structures and
functions as the header declares them, a reader of a Python file object
through the library's read and seek callbacks, and a writer of pictures to
one through its write callback.

The library drives the filter QUARL.flt: it finds and loads the filter, reads
the file, turns the filter's rows into indexed, grey or RGB bytes and words
every failure. Nothing here knows the filter's record, its codes or its row
layout; the messages and status names are the library's.
"""

import ctypes
import os
import sysconfig
import threading
from ctypes import CFUNCTYPE, POINTER, c_char_p, c_int, c_int32, c_int64, c_long, c_size_t, c_uint8, c_uint16
from ctypes import c_uint32, c_uint64, c_void_p

LIBRARY_NAME = "libquarl.so.1"
# The environment variable that names the library to load.
LIBRARY_VARIABLE = "QUARL_LIBRARY"
FILTER_NAME = "QUARL.flt"
# The environment variable that names the filter; the library reads it.
FILTER_VARIABLE = "QUARL_FILTER"
# Where the project's install puts the library (<prefix>/lib, or the
# multiarch folder under it) and the filter (<prefix>/lib/quarl) on a
# system: cmake --install's default prefix, then the package's. A plugin
# installed apart from them (pip in a virtual environment) looks there
# after the places relative to itself.
SYSTEM_PREFIXES = ("/usr/local", "/usr")

# quarl_status
OK = 0
ERROR_ARGUMENT = 1
ERROR_FILTER = 2
ERROR_FORMAT = 4
ERROR_TRUNCATED = 5
ERROR_CANCELLED = 7
ERROR_MEMORY = 8
ERROR_UNSUPPORTED = 10

# quarl_pixel_format
FORMAT_INDEXED, FORMAT_GREY, FORMAT_RGB, FORMAT_RGBA = 0, 1, 2, 3
_FORMAT_BYTES = {FORMAT_INDEXED: 1, FORMAT_GREY: 1, FORMAT_RGB: 3, FORMAT_RGBA: 4}

# quarl_region
REGION_WHOLE, REGION_RECT, REGION_RESAMPLED = 0, 1, 2
SCALE_AREA, SCALE_NEAREST = 0, 1

_ReadFn = CFUNCTYPE(c_long, c_void_p, c_void_p, c_size_t)
_SeekFn = CFUNCTYPE(c_int, c_void_p, c_uint64)
_SizeFn = CFUNCTYPE(c_int64, c_void_p)
_RowFn = CFUNCTYPE(c_int, c_void_p, c_int32, c_void_p, c_int32)
_RowSourceFn = CFUNCTYPE(c_int, c_void_p, c_int32, c_void_p, c_int32)
_WriteFn = CFUNCTYPE(c_int, c_void_p, c_void_p, c_size_t)


class _Io(ctypes.Structure):
    _fields_ = [("read", _ReadFn), ("seek", _SeekFn), ("size", _SizeFn)]


class _Info(ctypes.Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("bits_per_pixel", c_int32),
        ("planes", c_int32),
        ("palette_count", c_int32),
        ("palette", (c_uint8 * 3) * 256),
        ("grey", c_int32),
        ("pixel_width", c_uint32),
        ("pixel_height", c_uint32),
        ("header_words", c_int32),
        ("words", c_uint16 * 10),
        ("file_size", c_int64),
        # Since 0.2: the header variant.
        ("variant", c_int32),
        ("variant_name", ctypes.c_char * 40),
        ("variant_header_words", c_int32),
        ("packed_bits", c_int32),
        ("file_palette_count", c_int32),
        ("palette_clamped", c_int32),
        ("colours", ctypes.c_char * 120),
    ]


class _Request(ctypes.Structure):
    _fields_ = [
        ("format", c_int),
        ("region", c_int),
        ("rect", c_int32 * 4),
        ("width", c_int32),
        ("height", c_int32),
        # Since 0.2: how a resampled request scales.
        ("scale", c_int),
    ]


class _Picture(ctypes.Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("format", c_int),
        ("palette_count", c_int32),
        ("palette", (c_uint8 * 3) * 256),
        ("pixel_width", c_uint32),
        ("pixel_height", c_uint32),
    ]


class _Source(ctypes.Structure):
    _fields_ = [
        ("row", _RowSourceFn),
        ("user", c_void_p),
        ("pixels", c_void_p),
        ("stride", c_size_t),
        ("size", c_size_t),
    ]


class _Output(ctypes.Structure):
    _fields_ = [("write", _WriteFn)]


class _Written(ctypes.Structure):
    _fields_ = [
        ("bits_per_pixel", c_int32),
        ("planes", c_int32),
        ("ximg", c_int32),
        ("header_words", c_int32),
        ("bytes", c_uint64),
    ]


# (name, result, arguments) of every function used here.
_FUNCTIONS = [
    ("quarl_version", c_int, ()),
    ("quarl_status_name", c_char_p, (c_int,)),
    ("quarl_reader_new", c_void_p, ()),
    ("quarl_reader_free", None, (c_void_p,)),
    ("quarl_reader_set_pixel_cap", None, (c_void_p, c_uint64)),
    ("quarl_reader_open_callbacks", c_int, (c_void_p, POINTER(_Io), c_void_p)),
    ("quarl_reader_info", c_int, (c_void_p, POINTER(_Info))),
    ("quarl_reader_read_rows", c_int, (c_void_p, POINTER(_Request), _RowFn, c_void_p)),
    ("quarl_reader_message", c_char_p, (c_void_p,)),
    ("quarl_reader_filter_code", c_int32, (c_void_p,)),
]
# The write side, which an older library lacks: it still reads.
_WRITER_FUNCTIONS = [
    ("quarl_writer_new", c_void_p, ()),
    ("quarl_writer_free", None, (c_void_p,)),
    ("quarl_writer_set_depth", c_int, (c_void_p, c_int32)),
    ("quarl_writer_set_dither", c_int, (c_void_p, c_int)),
    ("quarl_writer_set_background", c_int, (c_void_p, c_uint8, c_uint8, c_uint8)),
    ("quarl_writer_write_callbacks", c_int,
     (c_void_p, POINTER(_Picture), POINTER(_Source), POINTER(_Output), c_void_p)),
    ("quarl_writer_written", c_int, (c_void_p, POINTER(_Written))),
    ("quarl_writer_note_count", c_int32, (c_void_p,)),
    ("quarl_writer_note", c_char_p, (c_void_p, c_int32)),
    ("quarl_writer_message", c_char_p, (c_void_p,)),
    ("quarl_writer_filter_code", c_int32, (c_void_p,)),
]
# Choosing the filter, and where the library finds it.
_FILTER_FUNCTIONS = [
    ("quarl_reader_set_filter", c_int, (c_void_p, c_char_p)),
    ("quarl_reader_filter_path", c_char_p, (c_void_p,)),
    ("quarl_writer_set_filter", c_int, (c_void_p, c_char_p)),
]
# XIMG writing, newer than the writer itself.
_PALETTE_MODE_FUNCTION = ("quarl_writer_set_palette_mode", c_int, (c_void_p, c_int))
PALETTE_PLAIN, PALETTE_XIMG = 0, 1


class FilterError(OSError):
    """libquarl refused: the message is its line, `status` its status (the
    name in `status_name`), `code` the filter's code (0 when it gave none)."""

    def __init__(self, message, status=0, code=0):
        super().__init__(message)
        self.status = status
        self.status_name = status_name(status) if status else ""
        self.code = code


class CutShort(FilterError):
    """The file ends before its last row; `rows` rows came before the end."""

    def __init__(self, message, status, code=0, rows=0):
        super().__init__(message, status, code)
        self.rows = rows


# ------------------------------------------------------------------ the library

def _system_folders(*under):
    """The system's install folders <prefix>/lib/<multiarch>/... and
    <prefix>/lib/... for every prefix of SYSTEM_PREFIXES."""
    multiarch = sysconfig.get_config_var("MULTIARCH")
    folders = []
    for prefix in SYSTEM_PREFIXES:
        lib = os.path.join(prefix, "lib")
        for folder in ([os.path.join(lib, multiarch)] if multiarch else []) + [lib]:
            folders.append(os.path.join(folder, *under))
    return folders


def library_candidates():
    """Where libquarl.so.1 is looked for, in order: the file QUARL_LIBRARY
    names (and nothing else when it is set); the library a wheel carries
    (_native/, with its filter); the installed library, relative to this
    package; the source tree's native build; the name alone, for
    the system's library search (LD_LIBRARY_PATH, ldconfig's cache); last,
    the system's install folders (SYSTEM_PREFIXES), which that search can
    miss (/usr/local/lib before ldconfig has run)."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    # A wheel built with quarl-prefix: the install's lib folder under _native.
    multiarch = sysconfig.get_config_var("MULTIARCH")
    relative = [os.path.join("_native", "lib", multiarch, LIBRARY_NAME)] if multiarch else []
    relative.append(os.path.join("_native", "lib", LIBRARY_NAME))
    try:
        from . import _installed  # written by cmake --install

        relative.append(_installed.LIBRARY_FROM_PACKAGE)
    except ImportError:
        pass
    # <prefix>/lib/python3.x/dist-packages/quarl_pillow -> <prefix>/lib
    relative.append(os.path.join("..", "..", "..", LIBRARY_NAME))
    # python/quarl_pillow -> build/native/out, in the source tree
    if os.path.exists(os.path.join(here, "..", "pyproject.toml")):
        relative.append(os.path.join("..", "..", "build", "native", "out", LIBRARY_NAME))
    found = []
    for path in relative:
        path = os.path.normpath(os.path.join(here, path))
        if path not in found:
            found.append(path)
    found.append(LIBRARY_NAME)
    for folder in _system_folders():
        path = os.path.join(folder, LIBRARY_NAME)
        if path not in found:
            found.append(path)
    return found


def filter_candidates():
    """The installed filters looked for when the library finds none of its
    own (QUARL_FILTER unset, no filter beside the library or in its
    installed folder): <prefix>/lib/quarl/QUARL.flt in the system's
    install folders, in the order of SYSTEM_PREFIXES."""
    return [os.path.join(folder, FILTER_NAME) for folder in _system_folders("quarl")]


# The structures above are those of this version of quarl.h: an older
# library would write or read past their ends.
REQUIRED_VERSION = (0 << 16) | (2 << 8)


def _declare(library):
    library.quarl_version.restype = c_int
    library.quarl_version.argtypes = ()
    found = library.quarl_version()
    if (found >> 16) != (REQUIRED_VERSION >> 16) or found < REQUIRED_VERSION:
        raise AttributeError("version %d.%d.%d, not %d.%d or later of the same major version"
                             % (found >> 16, (found >> 8) & 255, found & 255,
                                REQUIRED_VERSION >> 16, (REQUIRED_VERSION >> 8) & 255))
    for name, result, arguments in _FUNCTIONS:
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    library.has_writer = all(hasattr(library, name) for name, _, _ in _WRITER_FUNCTIONS)
    for name, result, arguments in _WRITER_FUNCTIONS if library.has_writer else ():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    library.has_palette_mode = library.has_writer and hasattr(library, _PALETTE_MODE_FUNCTION[0])
    if library.has_palette_mode:
        function = getattr(library, _PALETTE_MODE_FUNCTION[0])
        function.restype, function.argtypes = _PALETTE_MODE_FUNCTION[1:]
    library.has_filter_choice = all(hasattr(library, name) for name, _, _ in _FILTER_FUNCTIONS)
    for name, result, arguments in _FILTER_FUNCTIONS if library.has_filter_choice else ():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    library.fallback_filter = _NOT_LOOKED
    return library


_NOT_LOOKED = object()


def _fallback_filter(library):
    """The system's installed filter when the library, looking as it does
    with QUARL_FILTER unset, finds none; None when it finds its own or there
    is none either. A library loaded from the system's search or a folder
    of its own need not lie beside the filter the project installed."""
    if not library.has_filter_choice:
        return None
    reader = library.quarl_reader_new()
    if not reader:
        return None
    try:
        if library.quarl_reader_filter_path(reader):
            return None
    finally:
        library.quarl_reader_free(reader)
    return next((path for path in filter_candidates() if os.path.isfile(path)), None)


def _filter_to_set(library):
    """The filter to hand a new reader or writer, or None to let the library
    look: QUARL_FILTER, when set, is the library's to follow at every open;
    unset, the library's own answer decides once for the process whether
    the system's installed filter is needed."""
    if os.environ.get(FILTER_VARIABLE):
        return None
    with _library_lock:
        if library.fallback_filter is _NOT_LOOKED:
            library.fallback_filter = _fallback_filter(library)
        return library.fallback_filter


def _load_library():
    candidates = library_candidates()
    named = os.environ.get(LIBRARY_VARIABLE)
    for path in candidates:
        by_name = path == LIBRARY_NAME and not named
        if not by_name and not os.path.exists(path):
            continue
        try:
            return _declare(ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL))
        except OSError as error:
            if by_name:
                continue  # not on the system's library path: its install folders next
            raise OSError("cannot load %s: %s" % (path, error)) from None
        except AttributeError as error:
            raise OSError("cannot load %s: not the library quarl.h declares (%s)" % (path, error)) from None
    if named:
        raise OSError("the library %s names does not exist: %s" % (LIBRARY_VARIABLE, named))
    raise OSError("cannot find %s (looked for %s and on the system's library path); set %s to its path"
                  % (LIBRARY_NAME, ", ".join(path for path in candidates if path != LIBRARY_NAME),
                     LIBRARY_VARIABLE))


_library = None
_library_lock = threading.Lock()
# The filter keeps process-wide state: one open or read through it at a
# time, from whichever thread.
_call_lock = threading.RLock()


def library():
    """libquarl, loaded on first use and kept for the life of the process."""
    global _library
    with _library_lock:
        if _library is None:
            _library = _load_library()
        return _library


def status_name(status):
    return library().quarl_status_name(status).decode()


# ------------------------------------------------------------------ reading

class Info:
    """What the filter's open reports, as quarl_info holds it."""

    def __init__(self, info):
        self.width = info.width
        self.height = info.height
        self.bits = info.bits_per_pixel
        self.planes = info.planes
        count = max(0, min(info.palette_count, 256))
        self.palette = [tuple(info.palette[i]) for i in range(count)]  # [(r, g, b)], empty for 24 bits
        self.grey = bool(info.grey)
        self.pixel_size = (info.pixel_width, info.pixel_height)  # micrometres, 0: unknown
        self.file_size = info.file_size
        self.palette_clamped = info.palette_clamped  # XIMG palette values above 1000, taken as 1000


class Reader:
    """A libquarl reader of a seekable Python file object, opened at once.
    The file object is read through the library's callbacks; an exception
    they meet (a closed file, an interrupt) stops the call and is raised
    again once the library has returned."""

    def __init__(self, fp):
        self._reader = None
        self._lib = library()
        self._fp = fp
        self._exception = None
        fp.seek(0, os.SEEK_END)
        self._size = fp.tell()
        fp.seek(0)
        # The callbacks must live as long as the reader.
        self._io = _Io(_ReadFn(self._read), _SeekFn(self._seek), _SizeFn(lambda user: self._size))
        self._reader = self._lib.quarl_reader_new()
        if not self._reader:
            raise MemoryError("no memory for a reader of the file")
        chosen = _filter_to_set(self._lib)
        if chosen:
            self._lib.quarl_reader_set_filter(self._reader, os.fsencode(chosen))
        # Pillow's own limit (Image.MAX_IMAGE_PIXELS) decides what a picture
        # may cost, as for its other formats.
        self._lib.quarl_reader_set_pixel_cap(self._reader, 0)
        try:
            self._check(self._call(self._lib.quarl_reader_open_callbacks, ctypes.byref(self._io), None))
            info = _Info()
            self._check(self._lib.quarl_reader_info(self._reader, ctypes.byref(info)))
        except BaseException:  # noqa: B902 - the reader goes now, not at the next collection
            self.close()
            raise
        self.info = Info(info)

    def close(self):
        if self._reader:
            self._lib.quarl_reader_free(self._reader)
            self._reader = None
        # The callbacks refer back to the reader: nothing keeps it alive now.
        self._fp = self._io = None

    def __del__(self):
        self.close()

    def read_rows(self, pixel_format, on_row, rect=None, size=None, scale=SCALE_AREA):
        """Hands each row to on_row(bytes) from the top row down: the whole
        picture, the box rect (left, top, right, bottom, inclusive) or the
        picture resampled to size (width, height), in pixel_format. A
        resampled picture made smaller is averaged (SCALE_AREA: grey or
        colour rows only) or picked (SCALE_NEAREST: the filter's resampled
        import). Returns the rows delivered; raises FilterError (CutShort
        for a file that ends early, after the rows before the end)."""
        request = _Request(format=pixel_format, region=REGION_WHOLE)
        if rect is not None:
            request.region = REGION_RECT
            request.rect[:] = rect
        elif size is not None:
            request.region = REGION_RESAMPLED
            request.width, request.height = size
            request.scale = scale
        delivered = [0]

        def row(user, y, data, width):
            try:
                on_row(ctypes.string_at(data, width * _FORMAT_BYTES[pixel_format]))
                delivered[0] += 1
                return 0
            except BaseException as exception:  # noqa: B902 - KeyboardInterrupt too
                self._exception = exception
                return 1

        status = self._call(self._lib.quarl_reader_read_rows, ctypes.byref(request), _RowFn(row), None)
        self._check(status, delivered[0])
        return delivered[0]

    # -------------------------------------------------------------- calls

    def _call(self, function, *arguments):
        if not self._reader:
            raise ValueError("the reader is closed")
        with _call_lock:
            status = function(self._reader, *arguments)
        if self._exception is not None:
            exception, self._exception = self._exception, None
            raise exception
        return status

    def _check(self, status, rows=0):
        if status == OK:
            return
        message = self._lib.quarl_reader_message(self._reader).decode("utf-8", "replace")
        code = self._lib.quarl_reader_filter_code(self._reader)
        if status == ERROR_TRUNCATED:
            raise CutShort(message, status, code, rows)
        if status == ERROR_MEMORY:
            raise MemoryError(message)
        if status == ERROR_FILTER:
            raise OSError(message)  # the filter cannot be found or loaded
        raise FilterError(message, status, code)

    def _read(self, user, buffer, size):
        try:
            data = self._fp.read(size)[:size]  # never past the buffer, whatever the file object does
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as exception:  # noqa: B902
            self._exception = exception
            return -1

    def _seek(self, user, offset):
        try:
            self._fp.seek(offset)
            return 0
        except BaseException as exception:  # noqa: B902
            self._exception = exception
            return -1


# ------------------------------------------------------------------ writing

class Written:
    """What a write wrote, as quarl_written holds it, and its notes: one
    line for each change the write made to the picture."""

    def __init__(self, written, notes):
        self.bits = written.bits_per_pixel
        self.planes = written.planes
        self.ximg = bool(written.ximg)
        self.header_words = written.header_words
        self.bytes = written.bytes
        self.notes = notes


def write(fp, size, pixel_format, get_row, palette=None, pixel_size=(0, 0), depth=0, dither=False,
          background=(255, 255, 255), palette_mode=PALETTE_PLAIN):
    """Writes a picture of size (width, height) to the file object fp as
    IMG through libquarl: get_row(y) gives row y (0 the top row) as bytes of
    pixel_format; palette, for FORMAT_INDEXED, is a list of (r, g, b);
    pixel_size in micrometres (0: the library's default). depth, dither,
    background and palette_mode (PALETTE_PLAIN, PALETTE_XIMG) are the
    library's options. Returns a Written; raises
    ValueError for what the library refuses to write (a size, a palette or
    an option), FilterError otherwise, and again whatever get_row or
    fp.write raised."""
    lib = library()
    if not lib.has_writer:
        raise OSError("%s has no writer (quarl_writer_new): it is older than this plugin" % lib._name)
    if palette_mode != PALETTE_PLAIN and not lib.has_palette_mode:
        raise OSError("%s cannot write XIMG files (quarl_writer_set_palette_mode): it is older than this plugin"
                      % lib._name)
    picture = _Picture(width=size[0], height=size[1], format=pixel_format)
    if palette:
        picture.palette_count = len(palette)
        for i, colour in enumerate(palette[:256]):
            picture.palette[i][:] = colour
    picture.pixel_width, picture.pixel_height = pixel_size
    caught = []
    row_bytes = max(size[0], 0) * _FORMAT_BYTES.get(pixel_format, 0)

    def row(user, y, buffer, width):
        try:
            data = get_row(y)
            ctypes.memmove(buffer, data, min(len(data), row_bytes))
            return 0
        except BaseException as exception:  # noqa: B902 - KeyboardInterrupt too
            caught.append(exception)
            return 1

    def write_bytes(user, data, count):
        try:
            fp.write(ctypes.string_at(data, count))
            return 0
        except BaseException as exception:  # noqa: B902
            caught.append(exception)
            return 1

    # The callbacks must live as long as the call.
    source = _Source(row=_RowSourceFn(row))
    output = _Output(write=_WriteFn(write_bytes))
    writer = lib.quarl_writer_new()
    if not writer:
        raise MemoryError("no memory for a writer")
    try:
        chosen = _filter_to_set(lib)
        status = lib.quarl_writer_set_filter(writer, os.fsencode(chosen)) if chosen else OK
        if status == OK:
            status = lib.quarl_writer_set_depth(writer, depth)
        if status == OK:
            status = lib.quarl_writer_set_dither(writer, 1 if dither else 0)
        if status == OK:
            status = lib.quarl_writer_set_background(writer, *background)
        if status == OK and palette_mode != PALETTE_PLAIN:
            status = lib.quarl_writer_set_palette_mode(writer, palette_mode)
        if status == OK:
            with _call_lock:
                status = lib.quarl_writer_write_callbacks(writer, ctypes.byref(picture), ctypes.byref(source),
                                                          ctypes.byref(output), None)
        if caught:
            raise caught[0]
        if status != OK:
            message = lib.quarl_writer_message(writer).decode("utf-8", "replace")
            if status in (ERROR_UNSUPPORTED, ERROR_ARGUMENT):
                raise ValueError(message)
            if status == ERROR_MEMORY:
                raise MemoryError(message)
            if status == ERROR_FILTER:
                raise OSError(message)
            raise FilterError(message, status, lib.quarl_writer_filter_code(writer))
        written = _Written()
        lib.quarl_writer_written(writer, ctypes.byref(written))
        notes = [lib.quarl_writer_note(writer, i).decode("utf-8", "replace")
                 for i in range(lib.quarl_writer_note_count(writer))]
        return Written(written, notes)
    finally:
        lib.quarl_writer_free(writer)
