/*
 * Checks and conversions that format readers use around their decoding. A reader can take the
 * file's size, test the announced dimensions against it before allocating, and turn pixels with
 * alpha into opaque ones row by row. An orientation found in an EXIF block decides whether a
 * stream is passed on as it is or read whole and rearranged in memory. Nothing here keeps state
 * between calls; results go out through return values and reference parameters.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/row_stream.h"

namespace quarl::imageio {

// UINT64_MAX also stands for a failed stat; CheckClaim takes it as a size not known and skips its
// comparison.
uint64_t FileBytes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
    return uint64_t(st.st_size);
}

int32_t ResolutionPerKilometre(double density, bool perInch) {
    // A conversion of a double past INT32_MAX to int32_t is undefined: a
    // JPEG of 65281 dpi (2.57e9 per kilometre) made one.
    const double perKm = density * (perInch ? 1000000.0 / 25.4 : 100000.0) + 0.5;
    // The comparison is made in double, before the cast. The 0.5 added above makes the truncating
    // cast round: 300 dpi gives 11811024.1 and so 11811024.
    return perKm >= double(INT32_MAX) ? INT32_MAX : int32_t(perKm);
}

bool CheckClaim(uint64_t width, uint64_t height, uint64_t bytesPerPixel, uint64_t fileBytes, uint64_t pixelsPerByte,
                uint64_t floorPixels, Failure& failure) {
    if (width == 0 || height == 0)
        return Fail(failure,
                    "the picture is empty (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
    // Rows are addressed with 32-bit strides and the whole picture must be
    // addressable in this process.
    const uint64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    // The tests run left to right: with the height below 2^27 and the stride below 2^31, the
    // product in the last one cannot wrap 64 bits.
    if (width > 0x7FFFFFF || height > 0x7FFFFFF || stride > uint64_t(INT32_MAX) ||
        stride * height > uint64_t(std::numeric_limits<size_t>::max() / 2))
        return Fail(failure,
                    "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
    if (fileBytes != UINT64_MAX) {
        // Dividing first shows whether the multiplication would overflow, in which case the limit
        // is UINT64_MAX. pixelsPerByte must not be 0 when the file size is known. With 1000 bytes,
        // 8 pixels per byte and a floor of 64, the limit is 8064: 100 x 80 passes, 100 x 81 is
        // refused.
        const uint64_t most = fileBytes > (UINT64_MAX - floorPixels) / pixelsPerByte
                                  ? UINT64_MAX
                                  : fileBytes * pixelsPerByte + floorPixels;
        if (width * height > most)
            return Fail(failure, "the file ends early: it is too short to hold " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels");
    }
    return true;
}

// The two buffers must be separate: blue is written to bgr[0] before red is read from rgba[0].
bool CompositeRgbaRow(const uint8_t* rgba, uint8_t* bgr, int32_t width, Colour background) {
    bool changed = false;
    for (int32_t x = 0; x < width; ++x, rgba += 4, bgr += 3) {
        const uint8_t a = rgba[3];
        if (a == 255) {
            bgr[0] = rgba[2];
            bgr[1] = rgba[1];
            bgr[2] = rgba[0];
            continue;
        }
        changed = true;
        bgr[0] = Over(rgba[2], a, background.Blue);
        bgr[1] = Over(rgba[1], a, background.Green);
        bgr[2] = Over(rgba[0], a, background.Red);
    }
    return changed;
}

namespace {

// Does no bounds check, so callers test the range first; `bytes` is at most 4. The bytes 01 12
// give 0x0112 big-endian and 0x1201 little-endian.
uint32_t Get(const uint8_t* p, bool little, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * (little ? i : bytes - 1 - i));
    return v;
}

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = data + 6;
    const size_t n = size - 6;
    bool little;
    if (std::memcmp(tiff, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(tiff, "MM\0*", 4) == 0)
        little = false;
    else
        return 1;
    const uint32_t ifd = Get(tiff + 4, little, 4);
    // Offsets count from the TIFF header, not from the block's start. Testing ifd > n first keeps
    // n - ifd from wrapping below zero.
    if (ifd > n || n - ifd < 2) return 1;
    const uint32_t count = Get(tiff + ifd, little, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = size_t(ifd) + 2 + size_t(i) * 12;
        if (at + 12 > n) return 1;
        if (Get(tiff + at, little, 2) != 0x0112) continue;
        // SHORT, one value, in the entry itself.
        if (Get(tiff + at + 2, little, 2) != 3) return 1;
        // A SHORT fills the first two bytes of the four-byte value field in either byte order, so
        // two bytes are read, not four.
        const uint32_t v = Get(tiff + at + 8, little, 2);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

bool HandOnOriented(std::unique_ptr<StreamRowReader> stream, int orientation, const std::string& label,
                    Progress& progress, std::unique_ptr<RowReader>& reader, Failure& failure) {
    if (orientation >= 2 && orientation <= 8) {
        Picture picture;
        if (!ReadAllRows(*stream, label, progress, picture, failure)) return false;
        ApplyOrientation(orientation, picture);
        reader = std::make_unique<PictureRowReader>(std::move(picture));
        return true;
    }
    // The label is set before the move, which leaves `stream` empty.
    stream->Label = label;
    reader = std::move(stream);
    return true;
}

void ApplyOrientation(int orientation, Picture& picture) {
    static const char* const what[] = {"",
                                       "",
                                       "mirrored left to right",
                                       "turned by 180 degrees",
                                       "mirrored top to bottom",
                                       "transposed",
                                       "turned by 90 degrees clockwise",
                                       "transversed",
                                       "turned by 90 degrees anticlockwise"};
    if (orientation < 2 || orientation > 8) return;
    // Pixels are moved as whole bytes, so pictures of other depths stay unturned and get no note.
    if (picture.BitsPerPixel != 8 && picture.BitsPerPixel != 24) return;
    const int32_t bpp = picture.BitsPerPixel / 8;
    const int32_t w = picture.Width, h = picture.Height;
    const bool swap = orientation >= 5;
    Picture out = DescriptionOf(picture);
    if (swap) {
        std::swap(out.Width, out.Height);
        std::swap(out.XResolution, out.YResolution);
    }
    out.Allocate();
    const int32_t ow = out.Width, oh = out.Height;
    for (int32_t y = 0; y < oh; ++y) {
        uint8_t* to = out.Row(oh - 1 - y);
        for (int32_t x = 0; x < ow; ++x) {
            // Each output pixel fetches its source pixel, both counted from the top left; the h -
            // 1 - sy below converts to Row's numbering. For orientation 6 and a 3 x 2 source,
            // output (0, 0) takes source (0, 1), the bottom left corner.
            int32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4: sy = h - 1 - y; break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(to + size_t(x) * size_t(bpp), picture.Row(h - 1 - sy) + size_t(sx) * size_t(bpp), size_t(bpp));
        }
    }
    out.Notes = picture.Notes;
    out.Notes.push_back(std::string("orientation ") + std::to_string(orientation) + " applied: " + what[orientation]);
    // The source is replaced only now, because every output row may read from any part of it.
    picture = std::move(out);
}

}  // namespace quarl::imageio
