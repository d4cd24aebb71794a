#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"

namespace quarl::imageio {

namespace {

struct TiffMessages {
    char Error[256] = {};
};

extern "C" int OnTiffError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(data);
    if (messages->Error[0] == '\0') std::vsnprintf(messages->Error, sizeof messages->Error, format, args);
    return 1;
}

extern "C" int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What libtiff may take at once for a strip, a tile or a table.
constexpr tmsize_t TiffMemory = tmsize_t(256) << 20;

struct TiffSource {
    TIFF* Tiff = nullptr;
    TIFFOpenOptions* Options = nullptr;
    ~TiffSource() {
        if (Tiff != nullptr) TIFFClose(Tiff);
        if (Options != nullptr) TIFFOpenOptionsFree(Options);
    }
};

}  // namespace

bool ReadTiff(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options) {
    TiffSource source;
    TiffMessages messages;
    source.Options = TIFFOpenOptionsAlloc();
    if (source.Options == nullptr) return Fail(failure, "out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(source.Options, TiffMemory);
    TIFFOpenOptionsSetErrorHandlerExtR(source.Options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(source.Options, OnTiffWarning, nullptr);
    // "m": no memory mapping, so that a file cut while it is read is an
    // error rather than a signal.
    source.Tiff = TIFFOpenExt(path.c_str(), "rm", source.Options);
    auto failed = [&](const char* what) {
        return Fail(failure, std::string("cannot read the TIFF: ") + (messages.Error[0] ? messages.Error : what));
    };
    if (source.Tiff == nullptr) return failed("not a TIFF file");
    TIFF* tiff = source.Tiff;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, orientation = 1, extras = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return failed("no picture size");
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = samples >= 3 ? 2 : 1;
    // Bilevel pages (fax coding) hold the most pixels a byte; other
    // codings (LZW, deflate, PackBits) at most about 4096.
    const uint64_t perByte = bits == 1 ? 32768 : 4096;
    if (!CheckClaim(width, height, 4, FileBytes(path), perByte, uint64_t(1) << 22, failure)) return false;
    const bool associated = extras > 0 && extraTypes != nullptr && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    const bool hasAlpha = extras > 0 && extraTypes != nullptr &&
                          (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      samples - extras == 1 && !hasAlpha;
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tiff, why)) return Fail(failure, std::string("cannot read the TIFF: ") + why);

    // The rows as stored (top left), each orientation then applied as
    // for a JPEG's EXIF orientation.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 1, why)) return Fail(failure, std::string("cannot read the TIFF: ") + why);
    image.req_orientation = ORIENTATION_TOPLEFT;
    picture = Picture{};
    picture.Width = int32_t(width);
    picture.Height = int32_t(height);
    picture.BitsPerPixel = grey ? 8 : 24;
    if (grey) picture.Palette = GreyRampPalette();
    picture.SourceForm = grey ? "grey" : photometric == PHOTOMETRIC_SEPARATED ? "CMYK" : "RGB";
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres) &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) && xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6) {
        const double perKm = unit == RESUNIT_INCH ? 1000000.0 / 25.4 : 100000.0;
        picture.XResolution = int32_t(xres * perKm + 0.5);
        picture.YResolution = int32_t(yres * perKm + 0.5);
    }
    picture.Allocate();
    // A band of rows at a time through libtiff's RGBA conversion.
    const uint32_t band =
        std::max<uint32_t>(1, std::min<uint32_t>(height, uint32_t((size_t(16) << 20) / (size_t(width) * 4) + 1)));
    std::vector<uint32_t> raster(size_t(width) * band);
    progress.Start("reading " + path);
    bool composited = false;
    bool ok = true;
    for (uint32_t top = 0; ok && top < height; top += band) {
        if (progress.Stopped()) {
            TIFFRGBAImageEnd(&image);
            progress.Finish();
            return Cancelled(failure);
        }
        progress.Update(int32_t(uint64_t(top) * 100 / height));
        const uint32_t rows = std::min(band, height - top);
        image.row_offset = int(top);
        image.col_offset = 0;
        ok = TIFFRGBAImageGet(&image, raster.data(), width, rows) != 0 && messages.Error[0] == '\0';
        for (uint32_t y = 0; ok && y < rows; ++y) {
            uint8_t* to = picture.Row(picture.Height - 1 - int32_t(top + y));
            const uint32_t* from = raster.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = from[x];
                const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
                if (grey) {
                    to[x] = uint8_t(r);
                    continue;
                }
                if (a == 255) {
                    to[3 * x] = uint8_t(b);
                    to[3 * x + 1] = uint8_t(g);
                    to[3 * x + 2] = uint8_t(r);
                    continue;
                }
                // libtiff hands colours premultiplied by their alpha.
                composited = true;
                const Colour& bg = options.Background;
                to[3 * x] = uint8_t(std::min<uint32_t>(255, b + (bg.Blue * (255 - a) + 127) / 255));
                to[3 * x + 1] = uint8_t(std::min<uint32_t>(255, g + (bg.Green * (255 - a) + 127) / 255));
                to[3 * x + 2] = uint8_t(std::min<uint32_t>(255, r + (bg.Red * (255 - a) + 127) / 255));
            }
        }
    }
    TIFFRGBAImageEnd(&image);
    progress.Finish();
    (void)associated;
    if (!ok) return failed("cannot decode the picture");
    if (photometric == PHOTOMETRIC_SEPARATED)
        picture.Notes.push_back("CMYK converted to RGB (without a colour profile)");
    if (bits == 16) picture.Notes.push_back("16-bit samples reduced to 8 bits");
    if (composited) picture.Notes.push_back("alpha composited over " + ColourText(options.Background));
    if (TIFFReadDirectory(tiff)) picture.Notes.push_back("only the first image of the TIFF was read");
    ApplyOrientation(orientation, picture);
    return true;
}

}  // namespace quarl::imageio
