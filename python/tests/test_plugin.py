"""The Pillow plugin against the converter: the same pixels from every
sample, resampled and clipped loads, the converter's depth rules on save,
clear errors for bad files and unwritable pictures, bounded memory for the
widest pages."""

import concurrent.futures
import io
import os
import struct
import subprocess
import sys
import types
import warnings

import pytest
from plugin_helpers import OUT, ROOT, SAMPLES, pixels
from PIL import Image, ImageFile, UnidentifiedImageError

import quarl_pillow  # noqa: F401 - registers the format with Pillow
from quarl_pillow import _library

PYTHON_DIR = os.path.join(ROOT, "python")
MODE_OF_DEPTH = {"1bit": "1", "4planes": "P", "8planes": "L", "truecolour": "RGB"}


def sample_id(path):
    return os.path.basename(path)[:-4]


def expected_mode(path):
    return next(mode for key, mode in MODE_OF_DEPTH.items() if key in path)


def header(width, height, planes=1, words=8, colour_mode=None, pattern=1):
    data = struct.pack(">8H", 1, words, planes, pattern, 85, 85, width, height)
    if words == 9:
        data += struct.pack(">H", colour_mode)
    return data


def white_page(width, height):
    """A 1-bit page of white pixels: every scan line a few runs of clear
    bytes, one line standing for up to 255 rows."""
    line = (width + 7) // 8
    runs = b"\x7f" * (line // 127) + (bytes([line % 127]) if line % 127 else b"")
    body = bytearray()
    left = height
    while left:
        n = min(left, 255)
        if n > 1:
            body += b"\x00\x00\xff" + bytes([n])
        body += runs
        left -= n
    return header(width, height) + bytes(body)


@pytest.fixture(params=SAMPLES, ids=sample_id)
def sample(request):
    return request.param


# ------------------------------------------------------------------ reading

def test_every_sample_opens_to_the_converters_pixels(sample, convert):
    with Image.open(sample) as im:
        assert im.format == "GEM"
        assert im.mode == expected_mode(sample)
        png = Image.open(convert(sample, ".png"))
        assert im.size == png.size
        assert pixels(im) == pixels(png)
        if im.mode == "P":  # the filter's palette, index for index
            assert im.getpalette() == png.getpalette()
            assert im.tobytes() == png.tobytes()
        # The header's pixel size (micrometres), as the PNG's pHYs carries it.
        with open(sample, "rb") as f:
            micrometres = struct.unpack(">HH", f.read(12)[8:12])
        assert im.info["dpi"] == tuple(25400 / m for m in micrometres)
        assert im.info["dpi"] == pytest.approx(png.info["dpi"], rel=1e-3)


# (header pixel width and height in micrometres, the dpi Image.open reports)
PIXEL_SIZES = [
    ((85, 85), (25400 / 85, 25400 / 85)),
    ((254, 127), (100.0, 200.0)),
    ((1, 65535), (25400.0, 25400 / 65535)),
    ((0, 85), None),
    ((85, 0), None),
]


@pytest.mark.parametrize("micrometres,dpi", PIXEL_SIZES, ids=[str(p[0]) for p in PIXEL_SIZES])
def test_dpi_comes_from_the_headers_pixel_size(micrometres, dpi):
    data = bytearray(white_page(16, 2))
    data[8:12] = struct.pack(">HH", *micrometres)
    with Image.open(io.BytesIO(bytes(data))) as im:
        assert im.info.get("dpi") == dpi


def test_threads_load_side_by_side():
    # One open or read through the filter at a time, whatever the thread:
    # pictures loaded from many threads at once are the ones loaded alone.
    def load(path):
        with Image.open(path) as im:
            if "1bit" in path:  # resampled rows too
                im.draft(None, (im.size[0] // 2, im.size[1] // 2))
            return pixels(im)

    alone = [load(path) for path in SAMPLES]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(load, SAMPLES)) == alone


def test_opening_reads_the_header_alone(sample):
    with Image.open(sample) as im:
        assert im.im is None and im.tile
        im.load()
        assert im.im is not None and not im.tile


def is_grey_sample(path):
    return "1bit" in path or os.path.basename(path).startswith("grey")


@pytest.mark.parametrize("want", [(64, 64), (33, 20), (5, 3)])
def test_draft_averages_as_the_converters_size(sample, convert, want):
    with Image.open(sample) as im:
        width, height = im.size
        drafted = im.draft(None, want)
        if want[0] >= width or want[1] >= height:
            assert drafted is None and im.size == (width, height) and im.mode == expected_mode(sample)
            return
        mode, box = drafted
        w, h = im.size
        # Averaged pixels have no palette index: grey or colour.
        assert mode == im.mode == ("L" if is_grey_sample(sample) else "RGB") and box == (0, 0, w, h)
        assert im.palette is None
        # At least the size asked for, the proportions kept, and smaller.
        assert w >= want[0] and h >= want[1] and (w < width or h < height)
        assert abs(w / h - width / height) <= max(1 / h, 1 / w) * width / height + 1e-9
        im.load()
        scaled = Image.open(convert(sample, ".png", "--size", "%d,%d" % (w, h)))
        assert pixels(im) == pixels(scaled)


def test_draft_leaves_a_picture_it_cannot_make_smaller():
    with Image.open(SAMPLES[0]) as im:
        size = im.size
        assert im.draft(None, size) is None
        assert im.draft(None, (size[0] * 2, size[1] * 2)) is None
        assert im.size == size
        im.load()
        assert im.draft(None, (8, 8)) is None  # too late: loaded


def test_draft_gives_grey_when_asked():
    path = os.path.join(ROOT, "samples", "rgb-truecolour.img")
    with Image.open(path) as im:
        mode, box = im.draft("L", (im.size[0] // 4, im.size[1] // 4))
        assert mode == im.mode == "L"
        im.load()
        grey = im.copy()
    with Image.open(path) as im:
        im.draft(None, grey.size)
        im.load()
        assert im.mode == "RGB"
        colour = im.tobytes()
    # Each grey the mean of its pixels' greys, within a level of the mean of
    # the averaged colours.
    means = [(sum(colour[i : i + 3]) + 1) // 3 for i in range(0, len(colour), 3)]
    assert max(abs(a - b) for a, b in zip(grey.tobytes(), means)) <= 1


def test_draft_of_a_checkerboard_is_mid_grey(tmp_path):
    board = Image.new("1", (2, 2), 1)
    board.putpixel((0, 0), 0)
    board.putpixel((1, 1), 0)
    path = str(tmp_path / "board.img")
    board.save(path, format="GEM")
    with Image.open(path) as im:
        assert im.mode == "1"
        assert im.draft(None, (1, 1)) == ("L", (0, 0, 1, 1))
        im.load()
        assert im.tobytes() == bytes([128])


def test_thumbnail_goes_through_draft(convert):
    path = os.path.join(ROOT, "samples", "page-1bit.img")
    with Image.open(path) as im:
        im.thumbnail((64, 64))
        assert im.size == (64, 48)
        # A thumbnail of a 1-bit page is grey, not a pattern of black and
        # white.
        assert im.mode == "L" and set(im.tobytes()) - {0, 255}
    with Image.open(path) as im:
        full = im.copy()
    full.thumbnail((64, 64))
    assert full.size == (64, 48)


# (box, what it shows)
CROPS = [
    ((10, 20, 50, 40), "inside"),
    ((0, 0, 1, 1), "one pixel"),
    ((3, 0, 4, 10**6), "a column running out of the bottom"),
    ((-5, -7, 30, 20), "out of the top left"),
    ((100, 90, 700, 500), "out of the bottom right"),
    ((1000, 1000, 1010, 1004), "outside"),
    ((2.4, 3.6, 17.5, 9.49), "fractions, rounded"),
]


@pytest.mark.parametrize("box,what", CROPS, ids=[c[1] for c in CROPS])
def test_crop_before_load_reads_the_box_alone(sample, box, what):
    with Image.open(sample) as im:
        part = im.crop(box)
        assert im.tile, "the picture itself stays unloaded"
        whole = Image.open(sample)
        whole.load()
        expected = whole.crop(box)
        assert part.mode == expected.mode and part.size == expected.size
        assert pixels(part) == pixels(expected)


def test_crop_takes_the_filters_clipped_rows(convert):
    path = os.path.join(ROOT, "samples", "bands-4planes.img")
    with Image.open(path) as im:
        part = im.crop((13, 7, 101, 60))
    clipped = Image.open(convert(path, ".png", "--rect", "13,7,100,59"))
    assert part.tobytes() == clipped.tobytes() and part.getpalette() == clipped.getpalette()


def test_crop_rejects_inverted_boxes():
    with Image.open(SAMPLES[0]) as im:
        with pytest.raises(ValueError):
            im.crop((10, 10, 5, 20))
        with pytest.raises(ValueError):
            im.crop((10, 10, 20, 5))


# ------------------------------------------------------------------ bad files

def cut(path, n):
    with open(path, "rb") as f:
        return f.read()[:n]


TEXT = os.path.join(ROOT, "samples", "text-1bit.img")
GREY = os.path.join(ROOT, "samples", "grey-8planes.img")

# (name, file bytes, what Image.open does, what load() does): an exception
# class and a part of its message, or None for success.
BAD_FILES = [
    ("empty", b"", (UnidentifiedImageError, ""), None),
    ("a disk image", b"\xeb\x3c\x90MSDOS5.0" + bytes(500), (UnidentifiedImageError, ""), None),
    ("zeros", bytes(1024), (UnidentifiedImageError, ""), None),
    ("version 4", b"\x00\x04" + header(8, 1)[2:] + b"\xff", (UnidentifiedImageError, ""), None),
    ("nine planes", header(8, 1, planes=9) + b"\xff", (UnidentifiedImageError, ""), None),
    ("colour mode 4", header(8, 1, words=9, colour_mode=4) + b"\xff", (UnidentifiedImageError, ""), None),
    ("no pixels", header(0, 1), (OSError, "the picture is empty (0 x 1)"), None),
    ("cut in the header", cut(TEXT, 12), (OSError, "the file ends inside the header (12 of 16 bytes)"), None),
    ("header alone", cut(TEXT, 16), None, (OSError, "(ErrDecodeRead 26488)")),
    ("cut in the data", cut(GREY, 7000), None, (OSError, "cannot import: the image data ends early")),
    ("cut where rows would repeat", cut(TEXT, 1000), None, (OSError, "the file is cut short, after 50 of 200")),
]


def expect(outcome, action):
    if outcome is None:
        return action()
    kind, words = outcome
    with pytest.raises(kind) as caught:
        action()
    assert words in str(caught.value)
    assert "\n" not in str(caught.value)
    return None


@pytest.mark.parametrize("name,data,on_open,on_load", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_give_clear_errors(tmp_path, name, data, on_open, on_load):
    path = tmp_path / "bad.img"
    path.write_bytes(data)
    im = expect(on_open, lambda: Image.open(path))
    if im is not None:
        expect(on_load, im.load)
        im.close()


# Pictures of other formats under the IMG extension: the plugin does not
# claim them, and Pillow opens each with its own plugin.
OTHER_FORMATS = ["JPEG", "PNG", "GIF", "BMP", "TIFF", "WEBP", "PPM"]


@pytest.mark.parametrize("kind", OTHER_FORMATS)
def test_other_formats_are_left_to_their_own_plugins(tmp_path, kind):
    Image.init()
    if kind not in Image.SAVE:
        pytest.skip(kind + " cannot be written by this Pillow")
    buffer = io.BytesIO()
    Image.new("RGB", (8, 4), (200, 30, 30)).save(buffer, kind)
    data = buffer.getvalue()
    assert not quarl_pillow._plugin._accept(data[:16])
    path = tmp_path / "picture.img"
    path.write_bytes(data)
    with Image.open(path) as im:
        assert im.format == kind and im.size == (8, 4)


def test_a_cut_file_loads_when_pillow_is_told_to_take_truncated_images(tmp_path):
    # The rows before the end are the file's; the rest stay 0, as Pillow
    # leaves them for its own formats, never repeats of the last row.
    path = tmp_path / "cut.img"
    path.write_bytes(cut(TEXT, 1000))
    with Image.open(TEXT) as whole:
        whole.load()
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        with Image.open(path) as im:
            im.load()
            assert im.size == (320, 200)
            assert im.crop((0, 0, 320, 50)).tobytes() == whole.crop((0, 0, 320, 50)).tobytes()
            assert im.crop((0, 50, 320, 200)).getextrema() == (0, 0)
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


def test_a_load_after_the_file_is_closed_says_so():
    im = Image.open(SAMPLES[0])
    im.fp.close()
    im.fp = None
    with pytest.raises(OSError, match="file is closed"):
        im.load()


CORPUS = sorted(
    os.path.join(folder, name)
    for folder in (os.path.join(ROOT, "fuzz", "corpus", "import"), os.path.join(ROOT, "fuzz", "crashes", "import"))
    for name in os.listdir(folder)
)


def test_every_fuzz_input_cut_anywhere_opens_or_is_refused_cleanly():
    # Refusals are OSError (UnidentifiedImageError among them) or Pillow's
    # size limit; anything else, or a crash, is a fault.
    outcomes = {"loaded": 0, "refused": 0}
    for path in CORPUS:
        with open(path, "rb") as f:
            data = f.read()
        for n in sorted({len(data), len(data) // 2, len(data) - 1, 18, 17, 16, 15, 6}):
            if n < 0:
                continue
            for step in ("load", "draft", "crop"):
                try:
                    with Image.open(io.BytesIO(data[:n])) as im:
                        large = im.size[0] * im.size[1] > 2**22
                        if step == "draft" or large:
                            im.draft(None, (max(1, im.size[0] // 3), max(1, im.size[1] // 3)))
                            im.load()
                        elif step == "crop":
                            im.crop((1, 1, im.size[0] // 2 + 1, im.size[1] // 2 + 1)).load()
                        else:
                            im.load()
                    outcomes["loaded"] += 1
                except (OSError, Image.DecompressionBombError) as refusal:
                    assert str(refusal) and "\n" not in str(refusal), path
                    outcomes["refused"] += 1
    assert outcomes["loaded"] and outcomes["refused"]


# ------------------------------------------------------------------ saving

def saved(image, **options):
    out = io.BytesIO()
    image.save(out, "GEM", **options)
    return out.getvalue()


def test_every_sample_saves_back_to_the_same_file(sample):
    with Image.open(sample) as im, open(sample, "rb") as original:
        assert saved(im) == original.read()


def test_the_converters_png_saves_to_the_same_file(sample, convert):
    # Pillow's picture of the PNG (mode P or RGB) takes the converter's
    # depth rules to the very file the samples are.
    with open(sample, "rb") as original:
        assert saved(Image.open(convert(sample, ".png"))) == original.read()


def palette_picture(colours, indices, size=(16, 4)):
    im = Image.new("P", size)
    im.putpalette([c for colour in colours for c in colour])
    im.putdata([indices[i % len(indices)] for i in range(size[0] * size[1])])
    return im


EIGHT_WORD = [(0, 0, 0), (255, 255, 255), (170, 0, 0), (0, 170, 0)]
GREYS = [(0, 0, 0), (128, 128, 128), (255, 255, 255)]


def gradient(mode, size=(40, 9)):
    im = Image.new("RGB", size)
    im.putdata([(x * 6, y * 28, (x + y) * 5) for y in range(size[1]) for x in range(size[0])])
    return im.convert(mode) if mode != "RGB" else im


def with_alpha(mode):
    im = gradient("RGB").convert(mode)
    im.putalpha(Image.linear_gradient("L").resize(im.size))
    return im


TWENTY = [(i * 12, 0, 255 - i) for i in range(20)]


def with_key(image, key):
    """The picture with one colour made transparent, as a PNG's tRNS opens."""
    image.info["transparency"] = key
    return image

# (name, picture, save options, the converter's options, planes and colour
# mode of the file): the file is the one the converter writes for a PNG of
# the same picture, the depth chosen by the same rules or forced by the
# same options.
DEPTHS = [
    ("mode 1", lambda: gradient("1"), {}, [], (8, 1)),
    ("L, a gradient", lambda: gradient("L"), {}, [], (9, 8)),
    ("L, all black", lambda: Image.new("L", (9, 3), 0), {}, [], (8, 1)),
    ("RGB", lambda: gradient("RGB"), {}, [], (9, 1)),
    ("P, white and black", lambda: palette_picture([(255, 255, 255), (0, 0, 0)], [0, 1, 1]), {}, [], (8, 1)),
    ("P, eight-word colours", lambda: palette_picture(EIGHT_WORD, [0, 1, 2, 3]), {}, [], (8, 4)),
    ("P, greys off the ramp", lambda: palette_picture(GREYS, [0, 1, 2]), {}, [], (9, 8)),
    ("P, 256 entries, 2 in use", lambda: palette_picture([(0, 0, 0), (255, 255, 255)] + [(9, 9, 9)] * 254, [1, 0]),
     {}, [], (8, 1)),
    ("P, 20 colours no header holds", lambda: palette_picture(TWENTY, list(range(20))), {}, [], (9, 1)),
    ("RGBA", lambda: with_alpha("RGBA"), {}, [], (9, 1)),
    ("RGBA over a background", lambda: with_alpha("RGBA"), {"background": "#c0c0c0"},
     ["--background", "#c0c0c0"], (9, 1)),
    ("RGBA over a background given as a tuple", lambda: with_alpha("RGBA"), {"background": (0, 0, 170)},
     ["--background", "#0000aa"], (9, 1)),
    ("RGB with a transparent colour", lambda: with_key(gradient("RGB"), (6, 0, 5)), {"background": "#ff0000"},
     ["--background", "#ff0000"], (9, 1)),
    ("L with a transparent grey", lambda: with_key(gradient("L"), gradient("L").getpixel((1, 0))),
     {"background": (0, 0, 170)}, ["--background", "#0000aa"], (9, 1)),
    ("RGB with a transparent colour no pixel has", lambda: with_key(gradient("RGB"), (1, 2, 3)), {}, [], (9, 1)),
    ("RGBA, opaque", lambda: gradient("RGBA"), {}, [], (9, 1)),
    ("RGB at 8 bits", lambda: gradient("RGB"), {"depth": 8}, ["--depth", "8"], (9, 8)),
    ("RGB at 4 bits, dithered", lambda: gradient("RGB"), {"depth": 4, "dither": True},
     ["--depth", "4", "--dither"], (8, 4)),
    ("RGB at 1 bit, dithered", lambda: gradient("RGB"), {"depth": 1, "dither": True},
     ["--depth", "1", "--dither"], (8, 1)),
    ("L at 24 bits", lambda: gradient("L"), {"depth": 24}, ["--depth", "24"], (9, 1)),
    ("P, 20 colours at 4 bits", lambda: palette_picture(TWENTY, list(range(20))), {"depth": 4},
     ["--depth", "4"], (8, 4)),
]


def converter_notes(done):
    """The converter's notes, without its "quarl: <file>: " start."""
    return [line.split(": ", 2)[2] for line in done.stderr.splitlines()]


@pytest.mark.parametrize("name,make,options,flags,form", DEPTHS, ids=[d[0] for d in DEPTHS])
def test_save_writes_the_file_the_converter_writes(tmp_path, converter, name, make, options, flags, form):
    image = make()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = saved(image, **options)
    words, planes = struct.unpack(">HH", ours[2:6])
    assert (words, planes) == form
    png = tmp_path / "p.png"
    image.save(png)
    target = tmp_path / "c.img"
    done = subprocess.run([converter, "convert", str(png), str(target), *flags], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert ours == target.read_bytes()
    # What changed in the picture is said, in the converter's words.
    assert [str(w.message).split(": ", 1)[1] for w in caught] == converter_notes(done)
    if not options and "A" not in image.mode and "transparency" not in image.info:
        back = Image.open(io.BytesIO(ours))
        back.load()
        assert pixels(back) == pixels(image)


# (name, picture): transparency the writer's picture cannot carry (grey with
# alpha, PA) goes to it as RGBA, composited over the background, where the
# converter keeps the PNG's grey: the same pixels at the same depth (true
# colour whose colours an IMG palette holds goes to that palette's depth),
# said the same way.
AS_RGBA = [
    ("LA", lambda: with_alpha("LA")),
    # (Pillow's convert("PA") of RGBA drops the alpha: merged instead.)
    ("PA", lambda: Image.merge("PA", (gradient("P"), with_alpha("LA").getchannel("A")))),
    ("L with a transparent grey", lambda: Image.new("L", (8, 2), 7)),
]


@pytest.mark.parametrize("name,make", AS_RGBA, ids=[a[0] for a in AS_RGBA])
def test_transparency_is_composited_at_the_converters_depth(tmp_path, converter, name, make):
    image = make()
    if name.startswith("L with"):
        image.info["transparency"] = 7
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = saved(image)
    png = tmp_path / "p.png"
    (image.convert("RGBA") if image.mode == "PA" else image).save(png)  # PNG holds no PA
    target = tmp_path / "c.img"
    done = subprocess.run([converter, "convert", str(png), str(target)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert struct.unpack(">HH", ours[2:6]) == struct.unpack(">HH", target.read_bytes()[2:6])
    back, theirs = Image.open(io.BytesIO(ours)), Image.open(target)
    assert pixels(back) == pixels(theirs)
    assert [str(w.message).split(": ", 1)[1] for w in caught] == converter_notes(done)
    assert len(caught) == 1 and "composited over #ffffff" in str(caught[0].message)


def arbitrary_palette_picture(count, seed, size=(37, 11)):
    """A P picture of `count` colours no IMG palette holds, every index in
    use, in an order that gives runs and bit strings alike."""
    colours = [((seed * 41 + i * 97) % 256, (seed * 13 + i * 53 + 7) % 256, (i * 29 + 200) % 256)
               for i in range(count)]
    indices = [(x * 7 + y * 3 + (x * y) % 5) % count for y in range(size[1]) for x in range(size[0])]
    return palette_picture(colours, indices, size)


def with_transparency(image, kind):
    """The P picture with transparency of the kinds Pillow gives: one
    transparent index, an alpha byte per entry (a PNG's tRNS), an RGBA
    palette."""
    count = len(image.getpalette()) // 3
    if kind == "index":
        image.info["transparency"] = 1
    elif kind == "alpha bytes":
        image.info["transparency"] = bytes([255, 0] + [96] * (count > 2) + [255] * (count - 3))
    elif kind == "RGBA palette":
        flat = image.getpalette()
        image.putpalette([v for i in range(count) for v in flat[3 * i:3 * i + 3] + [0 if i == count - 1 else 255]],
                         "RGBA")
    elif kind == "an unused index":
        image.putdata([i % (count - 1) for i in range(image.size[0] * image.size[1])])
        image.info["transparency"] = count - 1
    return image


# (save options, the converter's options)
PALETTE_SAVES = [
    ({}, []),
    ({"palette": "ximg"}, ["--palette", "ximg"]),
    ({"background": "#204080"}, ["--background", "#204080"]),
    ({"palette": "ximg", "background": (250, 0, 5)}, ["--palette", "ximg", "--background", "#fa0005"]),
    ({"depth": 4, "dither": True}, ["--depth", "4", "--dither"]),
    ({"palette": "ximg", "depth": 8}, ["--palette", "ximg", "--depth", "8"]),
]


@pytest.mark.parametrize("count", [2, 16, 256])
@pytest.mark.parametrize("transparency", [None, "index", "alpha bytes", "RGBA palette", "an unused index"])
@pytest.mark.parametrize("options,flags", PALETTE_SAVES, ids=[" ".join(p[1]) or "plain" for p in PALETTE_SAVES])
def test_any_palette_saves_as_the_converter_writes_its_png(tmp_path, converter, count, transparency, options,
                                                           flags):
    # No IMG palette holds these colours: the plain file is true colour, the
    # XIMG file carries them; transparent entries are composited over the
    # background in the palette, so the picture stays indexed (an XIMG file
    # with the composited colours), and said as the converter says it.
    image = with_transparency(arbitrary_palette_picture(count, count), transparency)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = saved(image, **options)
    png = tmp_path / "p.png"
    image.save(png)
    target = tmp_path / "c.img"
    done = subprocess.run([converter, "convert", str(png), str(target), *flags], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert ours == target.read_bytes()
    assert [str(w.message).split(": ", 1)[1] for w in caught] == converter_notes(done)
    if "palette" in options and transparency is None:
        # Its own colours, index for index.
        back = Image.open(io.BytesIO(ours))
        assert back.mode == "P" and pixels(back) == pixels(image)


def test_a_palettes_transparent_entries_are_composited_in_the_palette():
    image = palette_picture([(0, 0, 0), (200, 100, 50), (10, 20, 30)], [0, 1, 2])
    image.info["transparency"] = bytes([255, 0, 128])
    palette, note = quarl_pillow._plugin._composited_palette(image, (255, 255, 255))
    # Fully transparent: the background; half: the mean, rounded.
    assert palette == [(0, 0, 0), (255, 255, 255), (132, 137, 142)]
    assert note == "2 transparent palette entries composited over #ffffff"
    image.info["transparency"] = 7  # past the palette: nothing transparent
    assert quarl_pillow._plugin._composited_palette(image, (255, 255, 255))[1] is None


@pytest.mark.parametrize("mode", ["RGBA", "LA", "PA"])
def test_an_opaque_picture_with_alpha_is_not_said_to_be_composited(tmp_path, converter, mode):
    image = gradient("RGB").convert(mode)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = saved(image)
    assert not caught
    png = tmp_path / "p.png"
    image.convert("RGBA").save(png)
    target = tmp_path / "c.img"
    done = subprocess.run([converter, "convert", str(png), str(target)], capture_output=True, text=True)
    assert done.returncode == 0 and not done.stderr, done.stderr
    assert ours == target.read_bytes()


def sixteen_bit_grey(size=(41, 7), levels=None):
    """16-bit grey levels around the reduction's rounding edges (v x 255 +
    32895 crossing a multiple of 65536) and across the range."""
    edges = [0, 1, 127, 128, 129, 383, 384, 32767, 32768, 32895, 65279, 65280, 65534, 65535]
    count = size[0] * size[1]
    values = levels or [edges[i] if i < len(edges) else (i * 7919) % 65536 for i in range(count)]
    image = Image.new("I;16", size)
    image.putdata(values)
    return image


# (name, picture, save options, the converter's options): a 16-bit grey
# picture goes as the converter takes the 16-bit PNG of it (Pillow opens
# that PNG as mode I): reduced to 8 bits, then by the depth rules.
SIXTEEN_BITS = [
    ("I;16", sixteen_bit_grey, {}, []),
    ("I;16, black and white", lambda: sixteen_bit_grey(levels=[0, 65535] * 143 + [0]), {}, []),
    ("I;16 at 4 bits, dithered", sixteen_bit_grey, {"depth": 4, "dither": True}, ["--depth", "4", "--dither"]),
    ("I;16B", lambda: sixteen_bit_grey().convert("I").convert("I;16B"), {}, []),
]


@pytest.mark.parametrize("name,make,options,flags", SIXTEEN_BITS, ids=[s[0] for s in SIXTEEN_BITS])
def test_16_bit_grey_is_reduced_as_the_converter_reduces_its_png(tmp_path, converter, name, make, options, flags):
    image = make()
    png = tmp_path / "p.png"
    (image.convert("I") if image.mode == "I;16B" else image).save(png)  # PNG takes no I;16B
    target = tmp_path / "c.img"
    done = subprocess.run([converter, "convert", str(png), str(target), *flags], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with Image.open(png) as opened:
        assert opened.mode == "I"
        opened.load()
    for picture in (image, opened):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ours = saved(picture, **options)
        assert ours == target.read_bytes(), picture.mode
        assert [str(w.message).split(": ", 1)[1] for w in caught] == converter_notes(done)


# (dpi saved, the header's pixel size, the note on a resolution the header
# cannot hold)
RESOLUTIONS = [
    (None, (352, 352), None),
    ((300, 300), (84, 84), None),
    ((72, 150), (352, 169), None),
    (600, (42, 42), None),
    ((25400 / 352, 25400 / 85), (352, 85), None),
    ((25400 / 65535, 25400), (65535, 1), None),
    ((0.1, 72), (65535, 352), "the horizontal resolution of 0.1 dpi does not fit the IMG header"),
    ((72, 30000), (352, 1), "the vertical resolution of 3e+04 dpi does not fit the IMG header"),
]


@pytest.mark.parametrize("dpi,micrometres,note", RESOLUTIONS, ids=[str(r[0]) for r in RESOLUTIONS])
def test_save_keeps_the_resolution(dpi, micrometres, note):
    # The nearest pixel size to 25400 / dpi: a file's own dpi comes back as
    # its pixel size.
    image = gradient("RGB")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = saved(image, **({"dpi": dpi} if dpi else {}))
    assert struct.unpack(">HH", ours[8:12]) == micrometres
    messages = [str(w.message) for w in caught]
    if note:
        assert len(messages) == 1 and note in messages[0]
    else:
        assert not messages


@pytest.mark.parametrize("dpi", [(72, 72), (150, 300), (600, 600)])
def test_save_writes_the_pixel_size_the_converter_writes_for_the_png(tmp_path, convert, dpi):
    image = gradient("RGB")
    png = tmp_path / "p.png"
    image.save(png, dpi=dpi)
    with open(convert(png, ".img"), "rb") as theirs:
        assert saved(image, dpi=dpi)[8:12] == theirs.read()[8:12]


def test_a_files_dpi_saves_back_as_its_pixel_size():
    data = bytearray(white_page(16, 2))
    data[8:12] = struct.pack(">HH", 85, 1000)
    with Image.open(io.BytesIO(bytes(data))) as im:
        assert saved(im)[8:12] == data[8:12]
    # Every pixel size the header holds, through the dpi open reports.
    for micrometres in range(1, 65536):
        dpi = 25400 / micrometres
        stub = types.SimpleNamespace(encoderinfo={"dpi": (dpi, dpi)}, info={})
        assert quarl_pillow._plugin._pixel_size(stub) == ((micrometres, micrometres), []), micrometres


# (name, picture, save options, the ValueError's words)
UNWRITABLE = [
    ("32-bit integers past 16 bits", lambda: Image.new("I", (4, 4), 70000), {},
     "cannot write mode I as IMG: its values run from 70000 to 70000"),
    ("negative integers", lambda: Image.new("I", (4, 4), -1), {}, "only 16-bit ones (0 to 65535)"),
    ("CMYK", lambda: Image.new("CMYK", (4, 4)), {}, "cannot write mode CMYK as IMG"),
    ("too wide", lambda: Image.new("1", (65536, 1)), {},
     "an IMG file holds at most 65535 x 65535 pixels, and this picture is 65536 x 1"),
    ("empty", lambda: Image.new("L", (0, 5)), {}, "the picture is empty (0 x 5)"),
    ("an index past the palette", lambda: palette_picture([(0, 0, 0), (255, 255, 255)], [0, 1, 5]), {},
     "index 5 past the palette's 2 entries"),
    ("depth 3", lambda: gradient("RGB"), {"depth": 3}, "depth 3: use 0 (auto), 1, 4, 8 or 24"),
    ("dither without a depth", lambda: gradient("RGB"), {"dither": True}, "dithering goes with a depth of 1, 4 or 8"),
    ("a background of no colour", lambda: with_alpha("RGBA"), {"background": "nocolour"}, "nocolour"),
    ("a background out of range", lambda: with_alpha("RGBA"), {"background": (0, 300, 0)},
     "the background is a colour"),
]


@pytest.mark.parametrize("name,make,options,words", UNWRITABLE, ids=[u[0] for u in UNWRITABLE])
def test_pictures_an_img_file_cannot_hold_are_refused(tmp_path, name, make, options, words):
    out = tmp_path / "out.img"
    with pytest.raises(ValueError) as caught:
        make().save(out, **options)
    assert words in str(caught.value)
    assert "\n" not in str(caught.value)
    assert not out.exists(), "nothing left behind"


def test_a_failing_write_stops_the_save():
    class Full(io.BytesIO):
        def write(self, data):
            if self.tell() + len(data) > 100:
                raise OSError(28, "No space left on device")
            return super().write(data)

    with pytest.raises(OSError, match="No space left on device"):
        gradient("RGB").save(Full(), "GEM")


def test_an_exception_giving_a_row_comes_back_and_nothing_is_written():
    out = io.BytesIO()

    def row(y):
        if y == 5:
            raise Boom("row five")
        return bytes(40 * 3)

    with pytest.raises(Boom, match="row five"):
        _library.write(out, (40, 9), _library.FORMAT_RGB, row)
    # The export stops at the refused row; nothing past it is made up.
    assert len(out.getvalue()) < 40 * 3 * 9


@pytest.mark.parametrize("mode", ["1", "L", "RGB"])
def test_rows_for_the_writer_come_in_any_order(mode):
    # The writer may ask for a row again, or look over all of them first:
    # rows from the bands the save copies out are the picture's rows.
    image = gradient(mode, size=(300, 700))
    rawmode = "L" if mode == "1" else mode
    row = quarl_pillow._plugin._RowReader(image, rawmode, None)
    assert row.rows < 700  # more than one band
    for y in [0, 699, 5, row.rows - 1, row.rows, row.rows + 1, 0, 698, row.rows]:
        assert row(y) == image.crop((0, y, 300, y + 1)).tobytes("raw", rawmode), y


def test_the_format_is_registered_as_pillows_own_are():
    assert Image.registered_extensions()[".img"] == "GEM"
    assert Image.registered_extensions()[".ximg"] == "GEM"
    assert "GEM" in Image.OPEN and "GEM" in Image.SAVE and "GEM" in Image.ID
    assert Image.MIME["GEM"] == "image/x-gem"
    assert quarl_pillow.GemImageFile.format_description == "GEM IMG bitmap"
    with Image.open(SAMPLES[0]) as im:
        assert im.get_format_mimetype() == "image/x-gem"


# (the name saved to, save options, what the file is: its header length in
# words, an XIMG palette of 8 planes holding 256 entries, and whether it
# carries the XIMG marker)
SAVES_BY_NAME = [
    ("x.img", {}, (9, False)),
    ("x.IMG", {}, (9, False)),
    ("x.ximg", {}, (11 + 3 * 256, True)),
    ("x.XIMG", {}, (11 + 3 * 256, True)),
    ("x.ximg", {"palette": "plain"}, (9, False)),
    ("noextension", {"format": "GEM"}, (9, False)),
    ("noextension", {"format": "gem"}, (9, False)),
    ("x.png", {"format": "GEM"}, (9, False)),
    ("x.img", {"format": "GEM", "palette": "ximg"}, (11 + 3 * 256, True)),
]


@pytest.mark.parametrize("name,options,form", SAVES_BY_NAME, ids=["%s %s" % s[:2] for s in SAVES_BY_NAME])
def test_save_goes_by_the_name_or_the_format_named(tmp_path, name, options, form):
    # Twenty colours no plain header holds: true colour in a plain file,
    # their own palette in an XIMG file.
    image = palette_picture(TWENTY, list(range(20)))
    path = tmp_path / name
    image.save(path, **options)
    data = path.read_bytes()
    assert (struct.unpack(">H", data[2:4])[0], data[16:20] == b"XIMG") == form
    # Opened by content, whatever the name.
    with Image.open(path) as back:
        assert back.format == "GEM"
        assert pixels(back) == pixels(image)
    with Image.open(path, formats=["GEM"]) as back:
        assert back.format == "GEM"


def test_a_name_without_an_extension_is_pillows_usual_error(tmp_path):
    with pytest.raises(ValueError, match="unknown file extension"):
        gradient("L").save(tmp_path / "noextension")


@pytest.mark.parametrize("order", ["import quarl_pillow\nfrom PIL import Image\nImage.init()",
                                   "from PIL import Image\nImage.init()\nimport quarl_pillow",
                                   "from PIL import Image\nimport quarl_pillow\nImage.preinit()"])
def test_one_import_registers_the_format_whenever_pillow_loads_its_own(order):
    # The import alone registers (Pillow finds no plugins by itself);
    # Pillow's own loading of its plugins, before or after, keeps it.
    code = order + "\nassert Image.open(%r).format == 'GEM'\nprint(Image.registered_extensions()['.ximg'])" % (
        SAMPLES[0])
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "GEM"


# ------------------------------------------------------------------ memory

MEASURE = """
import sys
sys.path.insert(0, sys.argv[1])
import quarl_pillow  # noqa: F401 - registers the format with Pillow
from PIL import Image

def memory(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith(field + ":"))

Image.open(sys.argv[3]).load()  # the filter loaded and its first call made
Image.MAX_IMAGE_PIXELS = None
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak starts again from here
before = memory("VmRSS")
im = Image.open(sys.argv[2])
if len(sys.argv) > 4:
    im.draft(None, (int(sys.argv[4]), int(sys.argv[4])))
im.load()
print(im.size[0], im.size[1], memory("VmHWM") - before, im.getextrema()[0])
"""


def measure(tmp_path, page, *draft):
    path = tmp_path / "page.img"
    path.write_bytes(page)
    done = subprocess.run([sys.executable, "-c", MEASURE, PYTHON_DIR, str(path), SAMPLES[0], *map(str, draft)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    w, h, grown, darkest = map(int, done.stdout.split())
    return (w, h), grown, darkest


def test_a_65535_wide_page_opens_in_bounded_memory(tmp_path):
    # 65535 x 64 white pixels, 4 MB as a Pillow picture: the filter needs a
    # few rows beside it, never the page twice.
    size, grown, darkest = measure(tmp_path, white_page(65535, 64))
    assert size == (65535, 64) and darkest == 255
    assert grown < 65535 * 64 + 2**20


def test_the_largest_page_drafted_small_never_needs_the_page(tmp_path):
    # 65535 x 65535 pixels in 17749 bytes: 4 Gi pixels that the drafted load
    # passes over row by row.
    page = white_page(65535, 65535)
    assert len(page) == 17749
    size, grown, darkest = measure(tmp_path, page, 512)
    assert size == (512, 512) and darkest == 255
    assert grown < 2 * 2**20


def test_pillows_own_limit_still_guards_the_largest_page(tmp_path):
    path = tmp_path / "page.img"
    path.write_bytes(white_page(65535, 65535))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)


# ------------------------------------------------------------------ the host

def run_python(code, **env):
    environment = dict(os.environ, PYTHONPATH=PYTHON_DIR, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)


def test_quarl_filter_names_the_filter():
    # The library looks for the filter; its words come through.
    code = "import quarl_pillow; from PIL import Image; Image.open(%r).load()" % SAMPLES[0]
    done = run_python(code, QUARL_FILTER="/nonexistent/QUARL.flt")
    assert done.returncode != 0
    assert "OSError: the filter QUARL_FILTER names does not exist: /nonexistent/QUARL.flt" in done.stderr
    assert run_python(code, QUARL_FILTER=os.path.join(ROOT, "build", "native", "out", "QUARL.flt")).returncode == 0


def test_quarl_library_names_the_library():
    code = "import quarl_pillow; from PIL import Image; Image.open(%r).load()" % SAMPLES[0]
    done = run_python(code, QUARL_LIBRARY="/nonexistent/libquarl.so.1")
    assert done.returncode != 0
    assert "OSError: the library QUARL_LIBRARY names does not exist: /nonexistent/libquarl.so.1" in done.stderr
    done = run_python(code, QUARL_LIBRARY=os.path.join(ROOT, "build", "native", "out", "QUARL.flt"))
    assert "is not the library quarl.h declares" in done.stderr or "cannot load" in done.stderr
    assert run_python(code, QUARL_LIBRARY=os.path.join(ROOT, "build", "native", "out", "libquarl.so.1")).returncode == 0


def test_without_quarl_library_the_source_trees_build_is_found(monkeypatch):
    monkeypatch.delenv("QUARL_LIBRARY", raising=False)
    candidates = _library.library_candidates()
    built = os.path.join(ROOT, "build", "native", "out", "libquarl.so.1")
    assert built in candidates
    # <prefix>/lib/python3.x/dist-packages/quarl_pillow: <prefix>/lib
    assert os.path.normpath(os.path.join(PYTHON_DIR, "..", "..", "libquarl.so.1")) in candidates
    # then the system's library search, then the system's install folders
    # (<prefix>/lib/<multiarch> and <prefix>/lib of /usr/local, then /usr)
    by_name = candidates.index("libquarl.so.1")
    assert candidates.index(built) < by_name
    system = candidates[by_name + 1:]
    assert system[-1] == "/usr/lib/libquarl.so.1"
    assert "/usr/local/lib/libquarl.so.1" in system
    assert system.index("/usr/local/lib/libquarl.so.1") < system.index("/usr/lib/libquarl.so.1")
    assert _library.library()._name == built


# A libquarl that finds no filter of its own (copied alone into a folder)
# and a system whose install folder holds the filter: the plugin hands the
# library that filter; QUARL_FILTER, when set, is still the library's to
# follow. Prints the quarl files the process mapped.
LONELY_LIBRARY = """
import io, sys
from quarl_pillow import _library
_library.SYSTEM_PREFIXES = (sys.argv[1],)
from PIL import Image
im = Image.open(sys.argv[2])
im.load()
im.save(io.BytesIO(), "GEM")
print(_library.library().quarl_reader_filter_path(_library.library().quarl_reader_new()))
with open("/proc/self/maps") as maps:
    print("\\n".join(sorted({line.split()[-1] for line in maps if "QUARL.flt" in line})))
"""


@pytest.fixture
def lonely_library(tmp_path):
    """(a folder holding libquarl.so.1 alone, a prefix whose lib/quarl
    holds the filter and its libraries)."""
    lonely = tmp_path / "lonely"
    lonely.mkdir()
    subprocess.run(["cp", os.path.join(OUT, "libquarl.so.1"), str(lonely)], check=True)
    prefix = tmp_path / "system"
    (prefix / "lib" / "quarl").mkdir(parents=True)
    for name in os.listdir(OUT):
        if name == "QUARL.flt" or (name.startswith("lib") and name.endswith(".so") and "pixbuf" not in name):
            subprocess.run(["cp", os.path.join(OUT, name), str(prefix / "lib" / "quarl")], check=True)
    return lonely, prefix


def test_a_library_without_a_filter_takes_the_systems_installed_one(lonely_library):
    lonely, prefix = lonely_library
    environment = dict(os.environ, PYTHONPATH=PYTHON_DIR, QUARL_LIBRARY=str(lonely / "libquarl.so.1"))
    environment.pop("QUARL_FILTER", None)
    run = [sys.executable, "-c", LONELY_LIBRARY, str(prefix), SAMPLES[0]]
    done = subprocess.run(run, capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stderr
    installed = str(prefix / "lib" / "quarl" / "QUARL.flt")
    # The library alone finds none; the filter loaded is the installed one.
    assert done.stdout.splitlines() == ["None", installed]
    # QUARL_FILTER still names the filter.
    environment["QUARL_FILTER"] = os.path.join(OUT, "QUARL.flt")
    done = subprocess.run(run, capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1:] == [os.path.join(OUT, "QUARL.flt")]
    # No filter anywhere: the library's words, which say where it looked.
    environment.pop("QUARL_FILTER")
    os.rename(installed, installed + ".away")
    done = subprocess.run(run, capture_output=True, text=True, env=environment)
    assert done.returncode != 0
    assert "OSError: cannot find the filter QUARL.flt (looked for %s" % lonely in done.stderr


def test_a_library_beside_its_filter_is_left_to_find_it(monkeypatch, lonely_library):
    # The build's library finds the build's filter: nothing is handed to it,
    # whatever the system holds.
    monkeypatch.delenv("QUARL_FILTER", raising=False)
    monkeypatch.setattr(_library, "SYSTEM_PREFIXES", (str(lonely_library[1]),))
    lib = _library.library()
    assert _library._fallback_filter(lib) is None


class Boom(Exception):
    pass


def test_an_exception_in_a_row_callback_comes_back_after_the_library_returns():
    with open(SAMPLES[0], "rb") as fp:
        reader = _library.Reader(fp)
        rows = []

        def refuse(data):
            if len(rows) == 3:
                raise Boom("row three")
            rows.append(data)

        with pytest.raises(Boom, match="row three"):
            reader.read_rows(_library.FORMAT_GREY, refuse)
        assert len(rows) == 3
        # The reader is whole after it: the next read has every row.
        assert reader.read_rows(_library.FORMAT_GREY, rows.append) == reader.info.height


class FailingFile(io.BytesIO):
    """A file whose reads raise from the read numbered `fail_at` on (None:
    never); `reads` counts them."""

    def __init__(self, data, fail_at=None):
        super().__init__(data)
        self.fail_at = fail_at
        self.reads = 0

    def read(self, size=-1):
        self.reads += 1
        if self.fail_at is not None and self.reads >= self.fail_at:
            raise Boom("the disk went away")
        return super().read(size)


@pytest.mark.parametrize("step", ["open", "load"])
def test_an_exception_in_a_read_comes_back_from_open_or_load(step):
    with open(TEXT, "rb") as f:
        data = f.read()
    counting = FailingFile(data)
    Image.open(counting)
    opening = counting.reads  # Pillow's own read of the first bytes, then the library's
    assert opening >= 2
    fp = FailingFile(data, fail_at=2 if step == "open" else opening + 1)
    with pytest.raises(Boom, match="the disk went away"):
        im = Image.open(fp)
        assert step == "load"
        im.load()
