"""The loader inside gdk-pixbuf, as GTK programs and file managers use it:
every sample against the converter's PNG, loads at another size against
the converter's --size, gdk-pixbuf-thumbnailer through the thumbnailer
entry, the MIME type beside raw disk images, errors, saving."""

import os
import subprocess
import sys

import gi
import pytest
from loader_helpers import ROOT, SAMPLES, pixels

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


def sample_id(path):
    return os.path.basename(path)[:-4]


@pytest.fixture(params=SAMPLES, ids=sample_id)
def sample(request):
    return request.param


def png(path):
    return GdkPixbuf.Pixbuf.new_from_file(path)


def test_the_loader_is_registered():
    formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
    gem = formats["gemimg"]
    assert gem.get_mime_types() == ["image/x-gem"]
    assert gem.get_extensions() == ["img"]
    assert gem.is_writable()


def test_every_sample_loads_to_the_converters_pixels(sample, convert):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(sample)
    expected = png(convert(sample, ".png"))
    assert (pixbuf.get_width(), pixbuf.get_height()) == (expected.get_width(), expected.get_height())
    assert pixels(pixbuf) == pixels(expected)
    assert pixbuf.get_option("x-dpi") == "72"


# (width, height, keep proportions)
SIZES = [(64, 64, True), (50, 20, False), (1, 1, False), (1000, 900, True)]


@pytest.mark.parametrize("width,height,keep", SIZES, ids=["%dx%d%s" % (w, h, "-kept" if k else "") for w, h, k in SIZES])
def test_a_load_at_another_size_takes_the_filters_resampled_rows(sample, convert, width, height, keep):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(sample, width, height, keep)
    w, h = pixbuf.get_width(), pixbuf.get_height()
    if not keep:
        assert (w, h) == (width, height)
    else:
        assert w == width or h == height
    scaled = png(convert(sample, ".png", "--size", "%d,%d" % (w, h)))
    assert pixels(pixbuf) == pixels(scaled), "gdk-pixbuf scaled the picture itself"


def test_file_info_reads_the_size_from_the_header():
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(os.path.join(ROOT, "samples", "rgb-truecolour.img"))
    assert info.get_name() == "gemimg" and (width, height) == (96, 64)


def thumbnailer_command(size, source, target):
    entry = GLib.KeyFile()
    entry.load_from_file(os.path.join(ROOT, "tools", "gdk-pixbuf", "quarl-gemimg.thumbnailer"), GLib.KeyFileFlags.NONE)
    assert entry.get_string_list("Thumbnailer Entry", "MimeType") == ["image/x-gem"]
    words = entry.get_string("Thumbnailer Entry", "Exec").split()
    fill = {"%s": str(size), "%u": Gio.File.new_for_path(source).get_uri(), "%o": target}
    return [fill.get(w, w) for w in words]


def test_the_thumbnailer_entry_makes_the_converters_thumbnail(sample, convert, tmp_path):
    target = str(tmp_path / "thumbnail.png")
    done = subprocess.run(thumbnailer_command(48, sample, target), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    thumbnail = png(target)
    w, h = thumbnail.get_width(), thumbnail.get_height()
    assert max(w, h) == 48
    assert pixels(thumbnail) == pixels(png(convert(sample, ".png", "--size", "%d,%d" % (w, h))))


DISK_IMAGE = b"\xeb\x3c\x90MSDOS5.0" + bytes(500)


@pytest.mark.parametrize("name,data,expected", [
    ("scan.img", None, "image/x-gem"),
    ("scan.bin", None, "image/x-gem"),
    ("floppy.img", DISK_IMAGE, "application/x-raw-disk-image"),
    ("blank.img", bytes(4096), "application/x-raw-disk-image"),
    ("wrongplanes.img", b"\x00\x01\x00\x08\x00\x09" + bytes(12), "application/x-raw-disk-image"),
])
def test_the_mime_type_leaves_disk_images_alone(name, data, expected):
    if data is None:
        with open(SAMPLES[0], "rb") as f:
            data = f.read()
    mime, _ = Gio.content_type_guess(name, data)
    assert mime == expected


def test_a_disk_image_is_not_taken_for_a_picture(tmp_path):
    path = tmp_path / "floppy.img"
    path.write_bytes(DISK_IMAGE)
    with pytest.raises(GLib.Error) as caught:
        GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert caught.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.UNKNOWN_TYPE)


@pytest.mark.parametrize("kind", ["png", "jpeg"])
def test_other_pictures_under_the_img_name_go_to_their_own_loaders(tmp_path, kind):
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 8, 4)
    picture.fill(0xC81E1EFF)
    ok, data = picture.save_to_bufferv(kind, [], [])
    assert ok
    path = tmp_path / "picture.img"
    path.write_bytes(data)
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(str(path))
    assert info.get_name() == kind and (width, height) == (8, 4)
    assert GdkPixbuf.Pixbuf.new_from_file(str(path)).get_width() == 8


def test_the_loader_given_a_non_img_file_says_why():
    loader = GdkPixbuf.PixbufLoader.new_with_type("gemimg")
    with pytest.raises(GLib.Error) as caught:
        loader.write(DISK_IMAGE)
        loader.close()
    assert "cannot open as IMG: not a GEM IMG file the filter accepts" in caught.value.message
    assert "(ErrBadFormat 26486)" in caught.value.message


@pytest.mark.parametrize("keep", [None, 40])
def test_a_file_cut_short_gives_an_error(tmp_path, keep):
    with open(os.path.join(ROOT, "samples", "text-1bit.img"), "rb") as f:
        data = f.read()[:1000]
    path = tmp_path / "cut.img"
    path.write_bytes(data)
    with pytest.raises(GLib.Error) as caught:
        if keep is None:
            GdkPixbuf.Pixbuf.new_from_file(str(path))
        else:
            GdkPixbuf.Pixbuf.new_from_file_at_scale(str(path), keep, keep, True)
    assert caught.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE)
    assert "cannot import: the file is cut short" in caught.value.message
    if keep is None:
        assert "after 50 of 200 rows" in caught.value.message


def test_saving_writes_true_colour_the_converter_reads(tmp_path, convert):
    source = GdkPixbuf.Pixbuf.new_from_file(os.path.join(ROOT, "samples", "bands-4planes.img"))
    picture = source.add_alpha(False, 0, 0, 0)  # the alpha channel is dropped
    target = str(tmp_path / "saved.img")
    picture.savev(target, "gemimg", [], [])
    with open(target, "rb") as f:
        assert f.read(18)[2:6] == b"\x00\x09\x00\x01"  # nine words, one plane: the true-colour layout
    assert pixels(png(convert(target, ".png"))) == pixels(source)
    assert pixels(GdkPixbuf.Pixbuf.new_from_file(target)) == pixels(source)


def test_without_the_filter_the_error_says_where_it_was_looked_for():
    code = ("import gi; gi.require_version('GdkPixbuf', '2.0'); from gi.repository import GdkPixbuf\n"
            "GdkPixbuf.Pixbuf.new_from_file(%r)" % SAMPLES[0])
    env = dict(os.environ, QUARL_FILTER="/nonexistent/QUARL.flt")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert done.returncode != 0
    assert "the filter QUARL_FILTER names does not exist: /nonexistent/QUARL.flt" in done.stderr


def img_file(planes, width, height, colour_mode, data):
    """A nine-word header (pattern length 3 for the true-colour layout), then data."""
    words = [1, 9, planes, 3 if colour_mode == 3 else 1, 85, 85, width, height, colour_mode]
    return b"".join(w.to_bytes(2, "big") for w in words) + data


# Small files claiming large pages, each refused at once by a whole load and
# by an incremental one (GdkPixbufLoader, as image viewers read files).
SMALL_BUT_HUGE = [
    ("24planes-16384-179bytes", img_file(24, 16384, 16384, 0, bytes(161)),
     "cannot import: the file is cut short, after 0 of 16384 rows"),
    ("truecolour-16384-179bytes", img_file(24, 16384, 16384, 3, bytes(161)),
     "cannot import: the file is cut short, after 0 of 16384 rows"),
    ("8planes-16000-61bytes", img_file(8, 16000, 16000, 1, bytes(43)),
     "cannot import: the file is cut short, after 0 of 16000 rows"),
    ("24planes-62075x59698-179bytes", img_file(24, 62075, 59698, 0, bytes(161)),
     "the picture is 62075 x 59698 pixels, more than the 268435456 this loader takes at full size"),
]

# Loads the file in a process whose address space is limited to 400 MB:
# no allocation for the page the header claims can succeed there, so a
# load that tried one would fail with another message, or crash.
LIMITED_LOAD = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, GLib
path, how = sys.argv[1], sys.argv[2]
try:
    if how == 'whole':
        GdkPixbuf.Pixbuf.new_from_file(path)
    else:
        loader = GdkPixbuf.PixbufLoader.new_with_type('gemimg')
        try:
            loader.write(open(path, 'rb').read())
            loader.close()
        finally:
            # What a viewer shows of a failed load: nothing.
            if loader.get_pixbuf() is not None:
                print('a picture was prepared')
    print('loaded')
except GLib.Error as e:
    print('error:', e.message)
"""


@pytest.mark.parametrize("name,data,says", SMALL_BUT_HUGE, ids=[c[0] for c in SMALL_BUT_HUGE])
@pytest.mark.parametrize("how", ["whole", "incremental"])
def test_a_small_file_claiming_a_large_page_is_refused_without_its_memory(tmp_path, name, data, says, how):
    path = tmp_path / (name + ".img")
    path.write_bytes(data)
    done = subprocess.run([sys.executable, "-c", LIMITED_LOAD, str(path), how],
                          capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 1 and lines[0].startswith("error: "), done.stdout
    assert says in lines[0]


def test_a_cut_short_file_read_incrementally_gives_an_error_and_no_picture():
    with open(os.path.join(ROOT, "samples", "text-1bit.img"), "rb") as f:
        data = f.read()[:1000]
    loader = GdkPixbuf.PixbufLoader.new_with_type("gemimg")
    with pytest.raises(GLib.Error) as caught:
        for at in range(0, len(data), 100):
            loader.write(data[at:at + 100])
        loader.close()
    assert caught.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE)
    assert "cannot import: the file is cut short, after 50 of 200 rows" in caught.value.message
    # Image viewers show what a failed load prepared, if anything.
    assert loader.get_pixbuf() is None


def test_a_page_past_the_cap_loads_at_a_smaller_size(tmp_path):
    # 65535 x 65535 white in 17 kB: one scan line stands for 255 rows.
    group = b"\x00\x00\xff\xff" + b"\x7f" * 64 + b"\x40"
    path = tmp_path / "page.img"
    path.write_bytes(b"\x00\x01\x00\x08\x00\x01\x00\x01\x00\x55\x00\x55\xff\xff\xff\xff" + group * 257)
    with pytest.raises(GLib.Error) as caught:
        GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert caught.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)
    assert "the picture is 65535 x 65535 pixels, more than the 268435456" in caught.value.message
    thumbnail = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(path), 128, 128, True)
    assert (thumbnail.get_width(), thumbnail.get_height()) == (128, 128)
    assert set(pixels(thumbnail)) == {0xFF}


def with_pixel_size(source, target, width_um, height_um):
    """The IMG file `source` with header words 5 and 6 (the pixel size in
    micrometres) rewritten."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    data[8:12] = width_um.to_bytes(2, "big") + height_um.to_bytes(2, "big")
    target.write_bytes(bytes(data))
    return str(target)


@pytest.mark.parametrize("width_um,height_um,dpi", [
    (352, 352, ("72", "72")),
    (85, 85, ("299", "299")),
    (169, 372, ("150", "68")),
    (0, 0, (None, None)),
])
def test_the_resolution_comes_from_the_header(tmp_path, width_um, height_um, dpi):
    path = with_pixel_size(os.path.join(ROOT, "samples", "text-1bit.img"), tmp_path / "text.img", width_um, height_um)
    for pixbuf in (GdkPixbuf.Pixbuf.new_from_file(path), GdkPixbuf.Pixbuf.new_from_file_at_scale(path, 64, 64, True)):
        assert (pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")) == dpi


def test_pixels_that_are_not_square_keep_their_proportions_in_thumbnails(tmp_path, convert):
    # 320 x 200 pixels of 169 x 372 micrometres: 320 x 440 at their real
    # proportions.
    path = with_pixel_size(os.path.join(ROOT, "samples", "text-1bit.img"), tmp_path / "text.img", 169, 372)
    _, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
    assert (width, height) == (320, 440)
    target = str(tmp_path / "thumbnail.png")
    done = subprocess.run(thumbnailer_command(64, path, target), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    thumbnail = png(target)
    assert (thumbnail.get_width(), thumbnail.get_height()) == (47, 64)
    assert pixels(thumbnail) == pixels(png(convert(path, ".png", "--size", "47,64")))
    scaled = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, 100, 100, True)
    assert (scaled.get_width(), scaled.get_height()) == (73, 100)
    assert pixels(scaled) == pixels(png(convert(path, ".png", "--size", "73,100")))
    # A whole load gives the file's own pixels; the resolution says how
    # large they are.
    whole = GdkPixbuf.Pixbuf.new_from_file(path)
    assert (whole.get_width(), whole.get_height()) == (320, 200)
    assert pixels(whole) == pixels(png(convert(path, ".png")))
