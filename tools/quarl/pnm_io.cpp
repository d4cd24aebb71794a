/*
 * Converts between binary netpbm files (P4, P5, P6) and pictures in the host layout, where rows
 * run from the bottom up and colour bytes are blue, green, red. Reading parses the header, sizes
 * the image from it and then fills it row by row, scaling samples to 0..255. Writing first settles
 * which form can hold the picture, then sends a header and unpadded rows built in one reused
 * buffer. Both directions look for an interrupt every 256 rows and report it as a cancelled
 * failure.
 */
#include "tools/quarl/pnm_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/quarl/output.h"

namespace quarl::tool {

namespace {

// ---------------------------------------------------------------- header

struct PnmHeader {
    char Form = 0;  // '4', '5' or '6'
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t MaxValue = 1;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next decimal number, after whitespace and comments; -1 when there is none.
int64_t ReadNumber(std::FILE* f) {
    // Comments are skipped only before a number: "# x" on a line of its own and then "640 " gives
    // 640, while "640#" is refused below because no whitespace follows the digits.
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
        } else if (IsSpace(c)) {
            c = std::fgetc(f);
        } else {
            break;
        }
    }
    // EOF is negative, so a header that stops short ends here as well.
    if (c < '0' || c > '9') return -1;
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        // Checked after every digit: the value before a step is at most 2^40, so ten times that
        // plus 9 stays far inside int64_t, however many digits the file has.
        if (value > (int64_t(1) << 40)) return -1;
        c = std::fgetc(f);
    }
    // Exactly one whitespace character ends the number (and, after the
    // last one, the header).
    if (!IsSpace(c)) return -1;
    return value;
}

bool ReadHeader(std::FILE* f, PnmHeader& header, Failure& failure) {
    const int p = std::fgetc(f);
    const int form = std::fgetc(f);
    if (p != 'P' || form < '1' || form > '7') return Fail(failure, "not a netpbm file");
    if (form == '1' || form == '2' || form == '3')
        return Fail(failure, "a plain (text) netpbm file; only the binary forms P4, P5 and P6 are read");
    if (form == '7') return Fail(failure, "a PAM file; only the binary forms P4, P5 and P6 are read");
    header.Form = char(form);
    header.Width = ReadNumber(f);
    header.Height = ReadNumber(f);
    // P4 has no maxval; reading one would eat pixel bytes. Its MaxValue stays 1, which also makes
    // ReadPnm count one byte per sample.
    if (header.Form != '4') header.MaxValue = ReadNumber(f);
    if (header.Width < 0 || header.Height < 0 || header.MaxValue < 0)
        return Fail(failure, "the netpbm header is damaged");
    if (header.Width == 0 || header.Height == 0) return Fail(failure, "the picture is empty");
    // Keeps both sizes within int32_t, to which ReadPnm narrows them, and leaves room for the
    // `width + 7` of the packed rows.
    if (header.Width > 0x7FFFFFF || header.Height > 0x7FFFFFF) return Fail(failure, "the picture is too large");
    if (header.MaxValue < 1 || header.MaxValue > 65535)
        return Fail(failure, "the netpbm maxval " + std::to_string(header.MaxValue) + " is outside 1..65535");
    return true;
}

// Sample scaling to 0..255, rounded.
struct SampleScale {
    int64_t MaxValue;
    uint8_t operator()(uint32_t v) const {
        // A sample above the maxval is clamped, so the result cannot pass 255 and wrap in the
        // uint8_t. Adding half the maxval rounds: with maxval 100, a sample of 50 gives (12750 +
        // 50) / 100 = 128.
        if (v > MaxValue) v = uint32_t(MaxValue);
        return uint8_t((int64_t(v) * 255 + MaxValue / 2) / MaxValue);
    }
};

bool Truncated(Failure& failure, int32_t row, int32_t height) {
    return Fail(failure, "the file ends early, in row " + std::to_string(row + 1) + " of " + std::to_string(height));
}

// Turns one row of raw samples into 8-bit samples, in place when they are
// bytes already.
void ScaleSamples(const uint8_t* raw, uint8_t* out, size_t samples, int64_t maxValue) {
    const SampleScale scale{maxValue};
    if (maxValue > 255) {
        // Two-byte samples come high byte first. This also works with `out` equal to `raw`: sample
        // i is read from bytes 2i and 2i + 1 before byte i is written, and later samples lie
        // beyond it.
        for (size_t i = 0; i < samples; ++i) out[i] = scale(uint32_t(raw[2 * i] << 8 | raw[2 * i + 1]));
    } else if (maxValue != 255) {
        uint8_t table[256];
        // One division per possible byte value instead of one per sample. Bytes above the maxval
        // get entries too, clamped to 255.
        for (uint32_t v = 0; v < 256; ++v) table[v] = scale(v);
        for (size_t i = 0; i < samples; ++i) out[i] = table[raw[i]];
    } else if (out != raw) {
        std::memcpy(out, raw, samples);
    }
}

// ---------------------------------------------------------------- writing helpers

bool AllGrey(const Image& image) {
    // Goes by the palette, not the pixels: one coloured entry refuses the picture even if no pixel
    // uses it, and 24-bit pictures are refused even when every pixel is grey.
    if (image.BitsPerPixel == 24 || image.Palette.empty()) return false;
    for (const PaletteEntry& e : image.Palette)
        if (!IsGrey(e)) return false;
    return true;
}

bool WriteBytes(std::FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

// Reads errno, so it has to be called straight after the write that failed.
bool WriteFailed(Failure& failure, const std::string& target) {
    return Fail(failure, "cannot write " + target + ": " + std::strerror(errno));
}

uint8_t LastByteMask(int32_t width) {
    const int32_t rest = width % 8;
    // Keeps the bits of the last byte that belong to pixels, the leftmost being the highest: width
    // 10 leaves 2 pixels there, and 0xFF << 6 cut to a byte is 0xC0.
    return rest == 0 ? 0xFF : uint8_t(0xFF << (8 - rest));
}

}  // namespace

// Reads the first picture in the file and does not look at what follows it. A failure after the
// header leaves `picture` partly filled, so the caller must not use it then.
bool ReadPnm(const std::string& path, bool trueColour, ProgressBar& progress, Picture& picture,
             Failure& failure) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    struct Closer {
        std::FILE* F;
        ~Closer() { std::fclose(F); }
    } closer{f};
    // The stream uses this buffer until Closer closes it, so it must outlive that; being static,
    // it does, and later calls on the same thread reuse it. setvbuf has to come before the first
    // read.
    static thread_local std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());

    PnmHeader header;
    if (!ReadHeader(f, header, failure)) return false;
    Image& image = picture.Pixels;
    image = Image{};
    image.Width = int32_t(header.Width);
    image.Height = int32_t(header.Height);
    const int32_t width = image.Width;
    const int32_t height = image.Height;
    const size_t sampleBytes = header.MaxValue > 255 ? 2 : 1;
    switch (header.Form) {
    case '4':
        image.BitsPerPixel = 1;
        image.Palette = WhiteBlackPalette();
        picture.SourceForm = "PBM";
        break;
    case '5':
        image.BitsPerPixel = 8;
        image.Palette = GreyRampPalette();
        picture.SourceForm = "PGM";
        break;
    default:
        image.BitsPerPixel = 24;
        picture.SourceForm = "PPM";
        break;
    }
    image.Allocate();

    progress.Start("reading " + path);
    const int32_t channels = header.Form == '6' ? 3 : 1;
    // Bytes of one row in the file: a P4 row of width 10 takes 2, a P6 row of width 10 with maxval
    // 65535 takes 10 * 3 * 2 = 60.
    const size_t rawBytes = header.Form == '4' ? size_t(width + 7) / 8 : size_t(width) * channels * sampleBytes;
    // Left empty for P4 and one-byte P5, whose rows are read straight into the image.
    std::vector<uint8_t> raw(header.Form == '4' || (sampleBytes == 1 && channels == 1) ? 0 : rawBytes);
    const uint8_t mask = LastByteMask(width);
    for (int32_t y = 0; y < height; ++y) {
        if ((y & 255) == 0) {
            if (Interrupted()) {
                failure = Failure{"cancelled", 0, true};
                return false;
            }
            progress.Update(int32_t(int64_t(y) * 100 / height));
        }
        uint8_t* row = image.Row(height - 1 - y);
        if (header.Form == '4') {
            if (std::fread(row, 1, rawBytes, f) != rawBytes) return Truncated(failure, y, height);
            // The padding bits of a P4 row may hold anything in the file; they are cleared so that
            // they don't get into the image. The header check has ruled out width 0, so there is a
            // last byte.
            row[rawBytes - 1] &= mask;
        } else if (channels == 1) {
            uint8_t* into = sampleBytes == 1 ? row : raw.data();
            if (std::fread(into, 1, rawBytes, f) != rawBytes) return Truncated(failure, y, height);
            ScaleSamples(into, row, size_t(width), header.MaxValue);
        } else {
            if (std::fread(raw.data(), 1, rawBytes, f) != rawBytes) return Truncated(failure, y, height);
            // Scaled in place: whatever the sample size, the front of `raw` then holds three bytes
            // per pixel for the swap below.
            ScaleSamples(raw.data(), raw.data(), size_t(width) * 3, header.MaxValue);
            // red, green, blue -> blue, green, red
            const uint8_t* s = raw.data();
            for (int32_t x = 0; x < width; ++x, s += 3, row += 3) {
                row[0] = s[2];
                row[1] = s[1];
                row[2] = s[0];
            }
        }
    }
    progress.Finish();
    // Done once all rows are in, since P4 and P5 are read as indexed pictures; SourceForm still
    // names the form of the file.
    if (trueColour && image.BitsPerPixel != 24) image = ToTrueColour(image);
    return true;
}

// Picks the form that can hold the picture, or Unknown when the asked one cannot. A plain Pnm
// request takes PGM only for an 8-bit grey ramp; other grey palettes go to PPM, although an
// explicit Pgm request accepts them.
FileKind PnmFormFor(const Picture& picture, FileKind kind) {
    const Image& image = picture.Pixels;
    const bool blackWhite = image.BitsPerPixel == 1 && IsBlackWhitePalette(image.Palette);
    switch (kind) {
    case FileKind::Pnm:
        if (blackWhite) return FileKind::Pbm;
        if (image.BitsPerPixel == 8 && IsGreyRampPalette(image.Palette)) return FileKind::Pgm;
        return FileKind::Ppm;
    case FileKind::Pbm: return blackWhite ? FileKind::Pbm : FileKind::Unknown;
    case FileKind::Pgm: return AllGrey(image) ? FileKind::Pgm : FileKind::Unknown;
    case FileKind::Ppm: return FileKind::Ppm;
    default: return FileKind::Unknown;
    }
}

bool WritePnm(std::FILE* f, const std::string& target, const Picture& picture, FileKind kind,
              ProgressBar& progress, Failure& failure) {
    const Image& image = picture.Pixels;
    const int32_t width = image.Width;
    const int32_t height = image.Height;
    if (width <= 0 || height <= 0) return Fail(failure, "cannot write an empty picture");
    const FileKind form = PnmFormFor(picture, kind);
    if (form == FileKind::Unknown) {
        const std::string what = kind == FileKind::Pbm ? "PBM holds only black and white pictures of 1 bit per pixel"
                                                       : "PGM holds only grey pictures";
        return Fail(failure, "cannot write " + target + ": " + what + "; write .pnm or .ppm instead");
    }

    char head[64];
    const char magic = form == FileKind::Pbm ? '4' : form == FileKind::Pgm ? '5' : '6';
    int n = form == FileKind::Pbm ? std::snprintf(head, sizeof head, "P4\n%d %d\n", width, height)
                                  : std::snprintf(head, sizeof head, "P%c\n%d %d\n255\n", magic, width, height);
    if (!WriteBytes(f, head, size_t(n))) return WriteFailed(failure, target);

    // Pixel values to output bytes.
    uint8_t grey[256] = {};
    PaletteEntry colour[256] = {};
    for (size_t i = 0; i < image.Palette.size() && i < 256; ++i) {
        grey[i] = image.Palette[i].Red;
        colour[i] = image.Palette[i];
    }
    // A set bit is black in P4, so a picture whose entry 0 is black has its bits the other way
    // round. The form is tested first because only PBM guarantees that there is a palette entry to
    // look at.
    const bool invert = form == FileKind::Pbm && SameColour(image.Palette[0], Black);
    // With the ramp, a pixel's index is its grey level, so PGM rows can be copied without the
    // table.
    const bool rampIndices = image.BitsPerPixel == 8 && IsGreyRampPalette(image.Palette);
    const size_t outBytes = form == FileKind::Pbm   ? size_t(width + 7) / 8
                            : form == FileKind::Pgm ? size_t(width)
                                                    : size_t(width) * 3;
    std::vector<uint8_t> out(outBytes);
    const uint8_t mask = LastByteMask(width);
    const int32_t bits = image.BitsPerPixel;

    progress.Start("writing " + target);
    for (int32_t y = 0; y < height; ++y) {
        if ((y & 255) == 0) {
            if (Interrupted()) {
                failure = Failure{"cancelled", 0, true};
                return false;
            }
            progress.Update(int32_t(int64_t(y) * 100 / height));
        }
        const uint8_t* row = image.Row(height - 1 - y);
        uint8_t* o = out.data();
        if (form == FileKind::Pbm) {
            if (invert)
                for (size_t i = 0; i < outBytes; ++i) o[i] = uint8_t(~row[i]);
            else
                std::memcpy(o, row, outBytes);
            // Must follow the inversion, which turns clear padding bits into set ones: at width
            // 10, bytes 00 00 become FF FF and then FF C0.
            o[outBytes - 1] &= mask;
        } else if (form == FileKind::Pgm && rampIndices) {
            std::memcpy(o, row, outBytes);
        } else if (bits == 24) {
            for (int32_t x = 0; x < width; ++x, row += 3, o += 3) {
                o[0] = row[2];
                o[1] = row[1];
                o[2] = row[0];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                // The left pixel sits in the high bits: at 4 bits, x = 5 is the low half of byte
                // 2; at 1 bit, x = 10 is byte 1 shifted right by 5.
                const uint32_t v = bits == 8   ? row[x]
                                   : bits == 4 ? ((x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4)
                                               : (row[x >> 3] >> (7 - (x & 7))) & 1u;
                if (form == FileKind::Pgm) {
                    o[x] = grey[v];
                } else {
                    o[3 * x] = colour[v].Red;
                    o[3 * x + 1] = colour[v].Green;
                    o[3 * x + 2] = colour[v].Blue;
                }
            }
        }
        // Success here may only mean that the stream has buffered the row. Nothing in this
        // function flushes, so an error in the last rows can first show when the caller flushes or
        // closes.
        if (!WriteBytes(f, out.data(), outBytes)) return WriteFailed(failure, target);
    }
    progress.Finish();
    return true;
}

}  // namespace quarl::tool
