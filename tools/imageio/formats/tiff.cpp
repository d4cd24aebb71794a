/*
 * Turns the first image of a TIFF into 8-bit grey or 24-bit blue-green-red rows through libtiff's
 * RGBA conversion. Open reads the tags, settles the output form and the band height, and leaves
 * the band empty; Next decodes a band into raster_ when the wanted row lies beyond it, then
 * converts that one row. AfterLastRow gives up the conversion state before moving to the next
 * directory, so a second pass has to open the file again. Two entry points share this reader: one
 * gathers a whole picture, the other hands rows on, and both apply the stored orientation
 * afterwards.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/lazy/lazy.h"
#include "tools/imageio/row_stream.h"

namespace quarl::imageio {

namespace {

// Holds the first error libtiff reports for one open file; an empty string means none so far.
// Nothing clears it, so a new pass gets a clean one only through a new TiffSource.
struct TiffMessages {
    char Error[256] = {};
};

// Keeps the first message, since later ones are often consequences of it, and cuts it to 255
// characters. Returning 1 tells libtiff the message was handled, so its global handler stays
// quiet.
extern "C" int OnTiffError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(data);
    if (messages->Error[0] == '\0') std::vsnprintf(messages->Error, sizeof messages->Error, format, args);
    return 1;
}

extern "C" int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What libtiff may take at once for a strip, a tile or a table.
constexpr tmsize_t TiffMemory = tmsize_t(256) << 20;

// Owns all libtiff state for one pass. It can't be copied: the handles would be released twice,
// and the error handler holds the address of Messages. The destructor ends the image before
// closing the file it reads from; Messages, being a member, outlives both steps.
struct TiffSource {
    TIFF* Tiff = nullptr;
    TIFFOpenOptions* Options = nullptr;
    TiffMessages Messages;
    TIFFRGBAImage Image{};
    bool ImageBegun = false;
    TiffSource() = default;
    TiffSource(const TiffSource&) = delete;
    TiffSource& operator=(const TiffSource&) = delete;
    // Clearing the flag makes a second call harmless: AfterLastRow ends the image early and the
    // destructor calls this again.
    void EndImage() {
        if (ImageBegun) TIFFRGBAImageEnd(&Image);
        ImageBegun = false;
    }
    ~TiffSource() {
        EndImage();
        if (Tiff != nullptr) TIFFClose(Tiff);
        if (Options != nullptr) TIFFOpenOptionsFree(Options);
    }
};

// The most a band of rows takes: rows are converted by libtiff's RGBA
// reading a band at a time, a strip or a row of tiles (or several, to
// about BandBytes) where one fits in MostBandBytes, else MostBandBytes of
// rows as they fall.
constexpr size_t BandBytes = size_t(1) << 20;
constexpr size_t MostBandBytes = size_t(16) << 20;

// A TIFF's first image a band of rows at a time, as stored (top left);
// an orientation is left to the caller. The notes wait for the rows:
// whether a pixel was not opaque, and whether another image follows.
class TiffStreamReader final : public StreamRowReader {
public:
    TiffStreamReader(std::string path, const ReadOptions& options)
        : path_(std::move(path)), background_(options.Background) {}

    bool Open(Failure& failure) {
        if (!lazy::Load(lazy::Library::Tiff, "read the TIFF", failure)) return false;
        source_ = std::make_unique<TiffSource>();
        TiffSource& source = *source_;
        TiffMessages& messages = source.Messages;
        source.Options = TIFFOpenOptionsAlloc();
        if (source.Options == nullptr) return Fail(failure, "out of memory");
        TIFFOpenOptionsSetMaxSingleMemAlloc(source.Options, TiffMemory);
        TIFFOpenOptionsSetErrorHandlerExtR(source.Options, OnTiffError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(source.Options, OnTiffWarning, nullptr);
        // "m": no memory mapping, so that a file cut while it is read is an
        // error rather than a signal.
        source.Tiff = TIFFOpenExt(path_.c_str(), "rm", source.Options);
        if (source.Tiff == nullptr) return Failed("not a TIFF file", failure);
        TIFF* tiff = source.Tiff;
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, photometric = 0, orientation = 1, extras = 0;
        uint16_t* extraTypes = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
            return Failed("no picture size", failure);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        // Must be read before the tag is overwritten with top left below, or the caller would be
        // told that no turning is needed.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
        // A missing photometric tag is guessed from the sample count: 2 is RGB, 1 is grey with 0
        // as black.
        if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = samples >= 3 ? 2 : 1;
        // Bilevel pages (fax coding) hold the most pixels a byte; other
        // codings (LZW, deflate, PackBits) at most about 4096.
        const uint64_t perByte = bits == 1 ? 32768 : 4096;
        if (!CheckClaim(width, height, 4, FileBytes(path_), perByte, uint64_t(1) << 22, failure)) return false;
        const bool hasAlpha = extras > 0 && extraTypes != nullptr &&
                              (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
        // Grey with alpha is not kept as grey, because compositing over a coloured background can
        // give colours the grey ramp lacks.
        grey_ = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                samples - extras == 1 && !hasAlpha;
        char why[1024] = {};
        if (!TIFFRGBAImageOK(tiff, why)) return Fail(failure, std::string("cannot read the TIFF: ") + why);

        // The rows as stored (top left).
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // The 1 asks libtiff to stop at the first decoding error instead of carrying on with the
        // rest of the band.
        if (!TIFFRGBAImageBegin(&source.Image, tiff, 1, why))
            return Fail(failure, std::string("cannot read the TIFF: ") + why);
        source.ImageBegun = true;
        // Set after the begin call, which puts in a bottom-left default. With both orientations
        // top left libtiff flips nothing, and raster row 0 is the band's top row.
        source.Image.req_orientation = ORIENTATION_TOPLEFT;
        Picture& picture = description_;
        picture = Picture{};
        picture.Width = int32_t(width);
        picture.Height = int32_t(height);
        picture.BitsPerPixel = grey_ ? 8 : 24;
        if (grey_) picture.Palette = GreyRampPalette();
        picture.SourceForm = grey_ ? "grey" : photometric == PHOTOMETRIC_SEPARATED ? "CMYK" : "RGB";
        float xres = 0, yres = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Resolutions without a real unit, or outside 0 to 1e6, leave the picture's fields as they
        // were; a NaN fails these comparisons too.
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres) &&
            (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) && xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6) {
            picture.XResolution = ResolutionPerKilometre(xres, unit == RESUNIT_INCH);
            picture.YResolution = ResolutionPerKilometre(yres, unit == RESUNIT_INCH);
        }
        cmyk_ = photometric == PHOTOMETRIC_SEPARATED;
        deep_ = bits == 16;
        orientation_ = orientation;
        // Whole strips or rows of tiles, so that each is decoded once.
        uint32_t stored = height;
        if (TIFFIsTiled(tiff))
            TIFFGetFieldDefaulted(tiff, TIFFTAG_TILELENGTH, &stored);
        else
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stored);
        // The default rows per strip is the largest 32-bit number, meaning one strip for the whole
        // image, so it is cut to the height.
        stored = std::max<uint32_t>(1, std::min(stored, height));
        const size_t rowBytes = size_t(width) * 4;
        // A 1000-pixel row takes 4000 bytes, so strips of 8 rows take 32000; 32 of them fit in
        // BandBytes, giving bands of 256 rows that start on strip boundaries. One 5000-row strip
        // of 10000 pixels is over MostBandBytes, so bands there are 16777216 / 40000 + 1 = 420
        // rows.
        if (size_t(stored) * rowBytes <= MostBandBytes)
            band_ = stored * std::max<uint32_t>(1, uint32_t(BandBytes / (size_t(stored) * rowBytes)));
        else
            band_ = uint32_t(MostBandBytes / rowBytes + 1);
        band_ = std::max<uint32_t>(1, std::min(band_, height));
        raster_.assign(size_t(width) * band_, 0);
        // An empty band makes the first Next decode.
        bandTop_ = 0;
        bandRows_ = 0;
        notesFollow_ = true;
        return true;
    }
    int Orientation() const { return orientation_; }

protected:
    // Reopening is needed because AfterLastRow may have ended the image and left its directory.
    // Compositing seen in an earlier pass stays noted.
    bool Rewind(Failure& failure) override {
        const bool composited = composited_;
        if (!Open(failure)) return false;
        composited_ = composited;
        return true;
    }

    bool Next(uint8_t* to, Failure& failure) override {
        const uint32_t top = uint32_t(NextRow());
        const uint32_t width = uint32_t(description_.Width), height = uint32_t(description_.Height);
        // Looks forward only: rows must be asked for in order, and going back takes a Rewind.
        if (top >= bandTop_ + bandRows_) {
            TiffSource& source = *source_;
            bandTop_ = top;
            // The last band may be shorter: with 1000 rows and bands of 256, the one starting at
            // 768 has 232.
            bandRows_ = std::min(band_, height - top);
            source.Image.row_offset = int(top);
            source.Image.col_offset = 0;
            // A recorded message fails the read even if the call reports success, so a partly
            // decoded band is not passed off as good.
            if (TIFFRGBAImageGet(&source.Image, raster_.data(), width, bandRows_) == 0 ||
                source.Messages.Error[0] != '\0') {
                // Marks the raster as empty, so its contents can't be served as rows by a later
                // call.
                bandRows_ = 0;
                return Failed("cannot decode the picture", failure);
            }
        }
        const uint32_t* from = raster_.data() + size_t(top - bandTop_) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = from[x];
            const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
            if (grey_) {
                // Red, green and blue are equal for grey, so one of them serves as the index into
                // the grey ramp.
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
            composited_ = true;
            const Colour& bg = background_;
            // Only the background is weighted here, by 255 - a, with 127 added to round. A blue of
            // 100 at alpha 128 over 255 gives 100 + (255 * 127 + 127) / 255 = 227. The clamp keeps
            // a colour larger than its alpha from wrapping round.
            to[3 * x] = uint8_t(std::min<uint32_t>(255, b + (bg.Blue * (255 - a) + 127) / 255));
            to[3 * x + 1] = uint8_t(std::min<uint32_t>(255, g + (bg.Green * (255 - a) + 127) / 255));
            to[3 * x + 2] = uint8_t(std::min<uint32_t>(255, r + (bg.Red * (255 - a) + 127) / 255));
        }
        return true;
    }

    bool AfterLastRow(Failure&) override {
        source_->EndImage();
        // A next directory that can't be read counts as no further image; the rows already
        // delivered still stand.
        more_ = TIFFReadDirectory(source_->Tiff) != 0;
        return true;
    }

    std::vector<std::string> Notes() const override {
        std::vector<std::string> notes;
        if (cmyk_) notes.push_back("CMYK converted to RGB (without a colour profile)");
        if (deep_) notes.push_back("16-bit samples reduced to 8 bits");
        if (composited_) notes.push_back("alpha composited over " + ColourText(background_));
        if (more_) notes.push_back("only the first image of the TIFF was read");
        return notes;
    }

private:
    // Prefers libtiff's own message to the given text. Needs source_ to be set, so it serves only
    // once Open has made one.
    bool Failed(const char* what, Failure& failure) const {
        const TiffMessages& messages = source_->Messages;
        return Fail(failure, std::string("cannot read the TIFF: ") + (messages.Error[0] ? messages.Error : what));
    }

    std::string path_;
    Colour background_;
    std::unique_ptr<TiffSource> source_;
    bool grey_ = false, cmyk_ = false, deep_ = false;
    int orientation_ = 1;
    uint32_t band_ = 1;
    uint32_t bandTop_ = 0, bandRows_ = 0;  // the rows in raster_
    // One packed RGBA value a pixel, band_ rows of the image's width, reused for each band.
    std::vector<uint32_t> raster_;
    bool composited_ = false;
    bool more_ = false;
};

}  // namespace

bool ReadTiff(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options) {
    TiffStreamReader reader(path, options);
    if (!reader.Open(failure) || !ReadAllRows(reader, "reading " + path, progress, picture, failure)) return false;
    // Each orientation applied as for a JPEG's EXIF orientation.
    ApplyOrientation(reader.Orientation(), picture);
    return true;
}

bool OpenTiffRows(const std::string& path, const std::string& label, Progress& progress,
                  std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options) {
    auto stream = std::make_unique<TiffStreamReader>(path, options);
    if (!stream->Open(failure)) return false;
    // Taken before the call, as the reader is moved away in the same argument list.
    const int orientation = stream->Orientation();
    return HandOnOriented(std::move(stream), orientation, label, progress, reader, failure);
}

}  // namespace quarl::imageio
