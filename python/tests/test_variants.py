"""The header variants in the Pillow plugin: every file of
tests/variants/fixtures opened, loaded, cropped and drafted against the
converter's picture of the same file; XIMG saves (palette="ximg") against
the converter's --palette ximg, and read back."""

import glob
import io
import os
import warnings

import pytest
from PIL import Image
from plugin_helpers import ROOT, pixels

import quarl_pillow

# The clamped fixture's note, checked where it is the point.
pytestmark = pytest.mark.filterwarnings("ignore:.*XIMG palette values above 1000 clamped:UserWarning")

FIXTURES = sorted(glob.glob(os.path.join(ROOT, "tests", "variants", "fixtures", "*.img")))


@pytest.fixture(params=FIXTURES, ids=lambda p: os.path.basename(p)[:-4])
def fixture(request):
    return request.param


def converted(convert, source, *options):
    with Image.open(convert(source, ".ppm", *options)) as im:
        return im.size, im.tobytes()


def test_every_variant_opens_to_the_converters_pixels(fixture, convert):
    with open(fixture, "rb") as f:
        data = f.read()
    # From a file object with no name too: by content alone. Clamped
    # palette values are said, as the converter says them; nothing else.
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        im = Image.open(io.BytesIO(data))
    if fixture.endswith("_clamped.img"):
        assert [str(w.message) for w in said] == ["IMG: 2 XIMG palette values above 1000 clamped to 1000"]
    else:
        assert said == []
    with im:
        assert im.format == "GEM"
        size, expected = converted(convert, fixture)
        assert im.size == size
        assert pixels(im) == expected
        # Every fixture's pixels are 372 micrometres square.
        assert im.info["dpi"] == pytest.approx((25400 / 372, 25400 / 372))


def test_clamped_palette_values_are_said_with_the_files_name():
    path = os.path.join(ROOT, "tests", "variants", "fixtures", "ximg_4p_clamped.img")
    with pytest.warns(UserWarning, match="^ximg_4p_clamped.img: 2 XIMG palette values above 1000 clamped to 1000$"):
        Image.open(path).close()


def test_every_variant_crops_as_the_converter_takes_a_rectangle(fixture, convert):
    with Image.open(fixture) as im:
        part = im.crop((2, 1, 11, 4))
    assert pixels(part) == converted(convert, fixture, "--rect", "2,1,10,3")[1]


def test_every_variant_drafts_as_the_converter_resamples(fixture, convert):
    with Image.open(fixture) as im:
        im.draft(None, (7, 3))
        assert im.size == (8, 3)  # at least 7 x 3, of the picture's proportions
        im.load()
        assert pixels(im) == converted(convert, fixture, "--size", "8,3")[1]


def odd_palette_picture(colours):
    """A P picture of 3 rows using every one of `colours` (no plain header holds
    them), each index in turn."""
    width = max(9, len(colours))
    im = Image.new("P", (width, 3))
    im.putpalette([c for colour in colours for c in colour])
    im.putdata([(x + y) % len(colours) for y in range(3) for x in range(width)])
    return im


# (colours, planes of the XIMG file)
XIMG_SAVES = [
    ([(10, 200, 30), (250, 240, 5)], 1),
    ([(10, 200, 30), (250, 240, 5), (1, 2, 3), (90, 0, 90), (7, 77, 177)], 4),
    ([(i, 255 - i, (i * 7) % 256) for i in range(0, 200, 10)], 8),
]


@pytest.mark.parametrize("colours,planes", XIMG_SAVES, ids=["2colours", "5colours", "20colours"])
def test_a_palette_saved_as_ximg_is_the_converters_file_and_reads_back(tmp_path, convert, colours, planes):
    im = odd_palette_picture(colours)
    target = tmp_path / "saved.img"
    im.save(target, palette="ximg")
    data = target.read_bytes()
    assert data[16:20] == b"XIMG" and data[4:6] == planes.to_bytes(2, "big")
    # The same file as the converter writes of the same picture.
    png = tmp_path / "picture.png"
    im.save(png)
    with open(convert(png, ".img", "--palette", "ximg"), "rb") as f:
        assert f.read() == data
    # Read back: its own palette, exactly, through Pillow and the converter.
    with Image.open(target) as back:
        assert back.mode == "P"
        assert pixels(back) == pixels(im)
    assert converted(convert, target)[1] == pixels(im)


def test_without_palette_ximg_the_same_picture_goes_to_true_colour(tmp_path):
    target = tmp_path / "saved.img"
    odd_palette_picture(XIMG_SAVES[1][0]).save(target)
    data = target.read_bytes()
    assert data[16:20] != b"XIMG"
    with Image.open(target) as back:
        assert back.mode == "RGB"


@pytest.mark.parametrize("mode,colour", [("RGB", (10, 200, 30)), ("1", 1), ("L", 128)])
def test_palette_ximg_leaves_what_a_plain_header_holds_plain(tmp_path, mode, colour):
    target = tmp_path / "saved.img"
    Image.new(mode, (5, 2), colour).save(target, palette="ximg")
    data = target.read_bytes()
    assert data[16:20] != b"XIMG"
    with Image.open(target) as back:
        assert pixels(back) == pixels(Image.new(mode, (5, 2), colour))


@pytest.mark.parametrize("value", ["XIMG", "plain"])
def test_the_palette_parameter_takes_either_case(tmp_path, value):
    im = odd_palette_picture(XIMG_SAVES[1][0])
    im.save(buffer := io.BytesIO(), "GEM", palette=value)
    assert (buffer.getvalue()[16:20] == b"XIMG") == (value.lower() == "ximg")


@pytest.mark.parametrize("value", ["ximg2", 1, "true-colour"])
def test_an_unknown_palette_parameter_is_refused_and_writes_nothing(tmp_path, value):
    target = tmp_path / "saved.img"
    with pytest.raises(ValueError, match="the palette is 'plain' \\(the default\\) or 'ximg'"):
        odd_palette_picture(XIMG_SAVES[1][0]).save(target, palette=value)
    assert not target.exists()


def test_accept_takes_variant_headers_and_leaves_others():
    accept = quarl_pillow._plugin._accept
    with open(FIXTURES[0], "rb") as f:
        assert accept(f.read(16))
    for prefix in (b"\x00\x04\x00\x08\x00\x01", b"\x00\x01\x00\x07\x00\x01", b"\x00\x01\x00\x0b\x00\x09",
                   b"\x00\x01\x00\x0b\x00\x00", b"\x01\x01\x00\x08\x00\x01"):
        assert not accept(prefix + bytes(10)), prefix
