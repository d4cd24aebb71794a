"""Every header variant of tests/variants/fixtures through the loader, as a
whole file, as an image viewer feeds it (a few bytes at a time: a variant's
header is longer than the plain 18 bytes) and at another size, against the
converter's picture of the same file."""

import glob
import os

import gi
import pytest
from loader_helpers import ROOT, pixels

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

FIXTURES = sorted(glob.glob(os.path.join(ROOT, "tests", "variants", "fixtures", "*.img")))


def ppm_pixels(path):
    """Width, height and RGB bytes of a binary PPM of maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    return int(fields[1]), int(fields[2]), data[at + 1:]


@pytest.fixture(params=FIXTURES, ids=lambda p: os.path.basename(p)[:-4])
def fixture(request):
    return request.param


def feed(path, chunk):
    loader = GdkPixbuf.PixbufLoader.new_with_type("gemimg")
    with open(path, "rb") as f:
        data = f.read()
    for at in range(0, len(data), chunk):
        loader.write(data[at:at + chunk])
    loader.close()
    return loader.get_pixbuf()


@pytest.mark.parametrize("how", ["whole", "chunks of 1", "chunks of 7", "chunks of 64"])
def test_every_variant_loads_to_the_converters_pixels(fixture, convert, how):
    if how == "whole":
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(fixture)
    else:
        pixbuf = feed(fixture, int(how.split()[-1]))
    width, height, expected = ppm_pixels(convert(fixture, ".ppm"))
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height)
    assert pixels(pixbuf) == expected
    # The pixel size of every fixture is 372 micrometres square.
    assert (pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")) == ("68", "68")


def test_every_variant_is_found_by_its_content(fixture):
    # Under a name that says nothing, as a file manager meets it.
    with open(fixture, "rb") as f:
        data = f.read()
    loader = GdkPixbuf.PixbufLoader()
    loader.write(data)
    loader.close()
    assert loader.get_format().get_name() == "gemimg"


def test_every_variant_loads_at_another_size_as_the_converter_resamples(fixture, convert):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(fixture, 7, 3, False)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (7, 3)
    _, _, expected = ppm_pixels(convert(fixture, ".ppm", "--size", "7,3"))
    assert pixels(pixbuf) == expected
