/*
 * Turns netpbm files, P1 to P7, into rows of a picture, and writes such rows as P4, P5 or P6.
 * Reading starts with Open, which parses the header into a description and sets up a window of raw
 * rows; ReadRow then takes a raw row from that window and converts it to packed bits, 8-bit levels
 * or blue, green, red. Text samples are first packed into the layout of the binary forms, so the
 * conversion does not tell them apart. Regular binary files can be read in any row order, streams
 * and text only forwards. Writing needs Begin first: it writes the header and prepares the table
 * with which Row expands palette indices.
 */
#include "tools/imageio/netpbm.h"

#include "tools/imageio/colour_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarl::imageio {

namespace {

// EOF is not whitespace, so the loops that skip with this test stop at the end of the file.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next character after whitespace and comments.
int NextSignificant(std::FILE* f) {
    int c = std::fgetc(f);
    for (;;) {
        // The newline that ends a comment is left in c and skipped as whitespace on the next turn.
        // At the end of the file c is EOF, which falls through to the return.
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
        } else if (IsSpace(c)) {
            c = std::fgetc(f);
        } else {
            return c;
        }
    }
}

// The next decimal number, after whitespace and comments; -1 when there is none.
int64_t ReadNumber(std::FILE* f) {
    int c = NextSignificant(f);
    if (c < '0' || c > '9') return -1;
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is at most 2^40 before the next multiplication by ten
        // and cannot overflow, however many digits the file holds.
        if (value > (int64_t(1) << 40)) return -1;
        c = std::fgetc(f);
    }
    // Exactly one whitespace character ends the number (and, after the
    // last one, the header).
    if (!IsSpace(c)) return -1;
    return value;
}

// The bits of a row's last byte that hold pixels, leftmost pixel in the highest bit. Width 10
// leaves 2 pixels there: 0xFF << 6, cut to a byte, is 0xC0. A width divisible by 8 uses the whole
// byte.
uint8_t LastByteMask(int32_t width) {
    const int32_t rest = width % 8;
    return rest == 0 ? 0xFF : uint8_t(0xFF << (8 - rest));
}

// Raw samples of one row to 8-bit samples, rounded; in place is allowed.
void ScaleSamples(const uint8_t* raw, uint8_t* out, size_t samples, int64_t maxValue) {
    // Two-byte samples come high byte first. In place works because out[i] lies at or before raw[2
    // * i], which has been read by then. Adding half of maxValue rounds to nearest: with maxValue
    // 1023, sample 512 gives (130560 + 511) / 1023 = 128.
    if (maxValue > 255) {
        for (size_t i = 0; i < samples; ++i) {
            uint32_t v = uint32_t(raw[2 * i] << 8 | raw[2 * i + 1]);
            if (v > maxValue) v = uint32_t(maxValue);
            out[i] = uint8_t((int64_t(v) * 255 + maxValue / 2) / maxValue);
        }
    } else if (maxValue != 255) {
        // One division per possible byte instead of one per sample. Bytes above maxValue count as
        // maxValue: with maxValue 100, 50 becomes (12750 + 50) / 100 = 128, and 200 becomes 255 as
        // 100 does.
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = uint8_t((int64_t(v > maxValue ? maxValue : v) * 255 + maxValue / 2) / maxValue);
        for (size_t i = 0; i < samples; ++i) out[i] = table[raw[i]];
    } else if (out != raw) {
        std::memcpy(out, raw, samples);
    }
}

// "1 row", "2 rows".
std::string Count(int64_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

// Judges by the palette alone, so a 24-bit picture is refused even if its pixels happen to be
// grey. Palette entries that no pixel uses count too.
bool AllGrey(const Picture& image) {
    if (image.BitsPerPixel == 24 || image.Palette.empty()) return false;
    for (const Colour& e : image.Palette)
        if (!IsGrey(e)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

PnmReader::~PnmReader() {
    // Open returns early on many errors without closing the file; it is closed here instead.
    if (file_ != nullptr) std::fclose(file_);
}

// Open has already turned the text forms '1' to '3' into '4' to '6', so a P1 file is reported as
// PBM just as a P4 file is.
const char* PnmReader::Form() const {
    return form_ == '4' ? "PBM" : form_ == '5' ? "PGM" : form_ == '6' ? "PPM" : "PAM";
}

namespace {
// What the reader holds of the file at a time: enough rows for few system
// calls, few enough to stay in the cache.
constexpr size_t WindowBytes = 128 * 1024;
}  // namespace

namespace {
// One line of a PAM header without its newline; false at the end of the file.
bool PamLine(std::FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        // Bounds the memory a file without newlines can take: the 258th character of a line makes
        // the header count as damaged.
        if (line.size() > 256) return false;
        line += char(c);
    }
    // A last line that ends with the file instead of a newline still counts; only an empty one
    // means the end.
    return c != EOF || !line.empty();
}
}  // namespace

// Runs after Open has consumed "P7", so the first line read is the rest of that line, normally
// empty and skipped. The keys may come in any order and a repeated one replaces the earlier value.
// On success the file stands right after the ENDHDR line, where the samples start.
bool PnmReader::OpenPam(Failure& failure) {
    // -1 marks a key not seen yet; the check after the loop turns any that is left into a failure.
    int64_t width = -1, height = -1, depth = -1, maxValue = -1;
    std::string tupleType, line;
    for (;;) {
        if (!PamLine(file_, line)) return Fail(failure, "the PAM header is damaged");
        if (line.empty() || line[0] == '#') continue;
        char key[32] = {};
        char value[200] = {};
        // The field widths leave one byte for the terminating zero in key and value. ENDHDR is
        // tested before n because it stands alone on its line; other keys need a value.
        const int n = std::sscanf(line.c_str(), "%31s %199s", key, value);
        const std::string k = key;
        if (k == "ENDHDR") break;
        if (n < 2) return Fail(failure, "the PAM header is damaged");
        char* end = nullptr;
        const long long v = std::strtoll(value, &end, 10);
        // The whole word must be a number, so "12a" fails. A number too big for strtoll comes back
        // as the largest long long and fails the 2^40 bound.
        const bool number = end != value && *end == 0 && v >= 0 && v < (1LL << 40);
        // Tested before the number check, as its value is a word. An unknown key with a numeric
        // value is ignored, but one with any other value makes the header count as damaged.
        if (k == "TUPLTYPE")
            tupleType = value;
        else if (!number)
            return Fail(failure, "the PAM header is damaged");
        else if (k == "WIDTH")
            width = v;
        else if (k == "HEIGHT")
            height = v;
        else if (k == "DEPTH")
            depth = v;
        else if (k == "MAXVAL")
            maxValue = v;
    }
    if (width < 0 || height < 0 || depth < 0 || maxValue < 0) return Fail(failure, "the PAM header is damaged");
    if (width == 0 || height == 0) return Fail(failure, "the picture is empty");
    // With both sides below 2^27, a row of 4 two-byte samples a pixel takes less than 2^30 bytes
    // and the picture less than 2^57, so file offsets fit in int64_t.
    if (width > 0x7FFFFFF || height > 0x7FFFFFF) return Fail(failure, "the picture is too large");
    if (maxValue < 1 || maxValue > 65535)
        return Fail(failure, "the netpbm maxval " + std::to_string(maxValue) + " is outside 1..65535");
    if (depth < 1 || depth > 4)
        return Fail(failure, "a PAM file of depth " + std::to_string(depth) + "; depths 1 to 4 are read");
    channels_ = int32_t(depth);
    alpha_ = depth == 2 || depth == 4;
    // A prefix test, so a tuple type with something after BLACKANDWHITE matches too. Where alpha
    // is present, the code that uses this flag sets it aside.
    bilevel_ = depth <= 2 && maxValue == 1 && tupleType.rfind("BLACKANDWHITE", 0) == 0;
    maxValue_ = maxValue;
    Picture& d = description_;
    d.Width = int32_t(width);
    d.Height = int32_t(height);
    // Grey pixels blended over a coloured background are no longer grey, so that case needs 24
    // bits a pixel.
    const bool grey = depth <= 2 && (!alpha_ || IsGrey(background_));
    if (bilevel_ && !alpha_) {
        // A set bit is white in a PAM but black in a PBM, which is why Open gives form '4' a
        // different palette.
        d.BitsPerPixel = 1;
        d.Palette = BlackWhitePalette();
    } else if (grey) {
        d.BitsPerPixel = 8;
        d.Palette = GreyRampPalette();
    } else {
        d.BitsPerPixel = 24;
    }
    // Noted before any pixel is known. When the rows turn out fully opaque, ReadPnm and
    // NotesAfterRows take the note out again.
    if (alpha_) d.Notes.push_back(AlphaNote());
    rawBytes_ = size_t(width) * size_t(depth) * (maxValue > 255 ? 2 : 1);
    return true;
}

bool PnmReader::Open(const std::string& path, Failure& failure, const ReadOptions& options) {
    // Must be set before OpenPam, which looks at the background to choose between 8 and 24 bits a
    // pixel.
    background_ = options.Background;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));

    const int p = std::fgetc(file_);
    const int form = std::fgetc(file_);
    if (p != 'P' || form < '1' || form > '7') return Fail(failure, "not a netpbm file");
    plain_ = form >= '1' && form <= '3';
    // P1, P2 and P3 share the picture layout of P4, P5 and P6, so '2' becomes '5'. From here on
    // only plain_ tells that the samples are text.
    form_ = char(plain_ ? form + 3 : form);
    Picture& d = description_;
    if (form_ == '7') {
        if (!OpenPam(failure)) return false;
    } else {
        const int64_t width = ReadNumber(file_);
        const int64_t height = ReadNumber(file_);
        // A PBM header has no maxval; reading one would swallow pixel data.
        maxValue_ = form_ == '4' ? 1 : ReadNumber(file_);
        if (width < 0 || height < 0 || maxValue_ < 0) return Fail(failure, "the netpbm header is damaged");
        if (width == 0 || height == 0) return Fail(failure, "the picture is empty");
        if (width > 0x7FFFFFF || height > 0x7FFFFFF) return Fail(failure, "the picture is too large");
        if (maxValue_ < 1 || maxValue_ > 65535)
            return Fail(failure, "the netpbm maxval " + std::to_string(maxValue_) + " is outside 1..65535");
        d.Width = int32_t(width);
        d.Height = int32_t(height);
        const size_t sampleBytes = maxValue_ > 255 ? 2 : 1;
        switch (form_) {
        case '4':
            d.BitsPerPixel = 1;
            d.Palette = WhiteBlackPalette();
            // Rows are padded to whole bytes: width 10 gives 17 / 8 = 2.
            rawBytes_ = size_t(width + 7) / 8;
            break;
        case '5':
            d.BitsPerPixel = 8;
            d.Palette = GreyRampPalette();
            rawBytes_ = size_t(width) * sampleBytes;
            break;
        default:
            d.BitsPerPixel = 24;
            channels_ = 3;
            rawBytes_ = size_t(width) * 3 * sampleBytes;
            break;
        }
    }
    if (maxValue_ > 255) d.Notes.push_back("16-bit samples reduced to 8 bits");
    d.SourceForm = Form();
    // Used only for regular files. On a pipe ftello fails, but the offset is then not looked at.
    dataStart_ = int64_t(::ftello(file_));
    const int64_t height = d.Height;
    // A file cut short is known now, not halfway through a conversion. Plain
    // files are text: read in order, once, like a pipe.
    struct stat st;
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        const int64_t bytes = std::max<int64_t>(0, int64_t(st.st_size) - dataStart_);
        if (!plain_) {
            // Only whole rows count. With rows of 30 bytes, 100 bytes hold 3, so a picture of
            // height 4 is refused as ending in row 4. The width is at least 1 here, so rawBytes_
            // is not zero.
            const int64_t rows = bytes / int64_t(rawBytes_);
            if (rows < height)
                return Fail(failure, "the file ends early, in row " + std::to_string(rows + 1) + " of " +
                                         std::to_string(height));
            // Text stays unseekable even in a regular file, since its rows have no fixed length
            // from which to work out an offset.
            seekable_ = true;
        } else if (const int64_t rows = PlainRowsIn(bytes); rows < height) {
            // Text takes at least a character a sample: a header claiming
            // more than that gets no memory for its rows (they would only be
            // found missing after the whole picture had been allocated).
            return Fail(failure, "the file ends early: it is too short to hold " + std::to_string(d.Width) + " x " +
                                     std::to_string(height) + " pixels (its text of " + Count(bytes, "byte") +
                                     " holds at most " + Count(rows, "row") + ")");
        }
    }
    // Buffers only once the file is known to hold the rows (a pipe's are
    // found as they come).
    if (form_ == '7')
        raw_.resize(size_t(d.Width) * size_t(channels_));
    else if (form_ == '6' || maxValue_ > 255)
        raw_.resize(rawBytes_);
    // As many whole rows as fit the window, but at least one, and no more than the picture has.
    // Rows of 1920 bytes give 131072 / 1920 = 68.
    const size_t rows = std::max<size_t>(1, WindowBytes / rawBytes_);
    window_.resize(std::min<size_t>(rows, size_t(height)) * rawBytes_);
    windowFirst_ = 0;
    windowRows_ = 0;
    next_ = 0;
    return true;
}

int64_t PnmReader::PlainRowsIn(int64_t bytes) const {
    const int64_t width = description_.Width;
    // P1: a digit a pixel, nothing between them needed.
    if (form_ == '4') return bytes / width;
    // P2, P3: a digit a sample and a separator between two samples, so k
    // samples take at least 2k - 1 bytes.
    const int64_t samples = width * channels_;
    // From 2k - 1 <= bytes, rounded down to whole rows. A P3 of width 2 has 6 samples a row: 11
    // bytes give 12 / 12 = 1 row, 10 bytes give none.
    return (bytes + 1) / (2 * samples);
}

// Packs one row of text into the layout of the binary form: bits for '4', one byte a sample, or
// two with the high byte first when maxValue_ is above 255. False when the text ends or holds
// something other than a number.
bool PnmReader::ReadPlainRow(uint8_t* into) {
    const int32_t width = description_.Width;
    const size_t samples = form_ == '4' ? size_t(width) : size_t(width) * size_t(channels_);
    // The loop only sets bits, so those of the previous row in the window must be cleared first.
    if (form_ == '4') std::memset(into, 0, rawBytes_);
    for (size_t i = 0; i < samples; ++i) {
        int c = NextSignificant(file_);
        if (form_ == '4') {
            // Plain PBM digits need no separators.
            if (c != '0' && c != '1') return false;
            // Pixel 10 goes to byte 1, bit 0x80 >> 2 = 0x20.
            if (c == '1') into[i >> 3] |= uint8_t(0x80 >> (i & 7));
            continue;
        }
        if (c < '0' || c > '9') return false;
        int64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > 65535) return false;
            c = std::fgetc(file_);
        }
        // The character after a number may be a '#', which NextSignificant has to see: if it were
        // lost, the comment's words would be taken for samples.
        if (c != EOF) std::ungetc(c, file_);
        if (maxValue_ > 255) {
            into[2 * i] = uint8_t(v >> 8);
            into[2 * i + 1] = uint8_t(v);
        } else {
            // Held at 255 rather than cut to a byte, where 300 would wrap to 44. ScaleSamples then
            // brings it down to maxValue_.
            into[i] = uint8_t(v > 255 ? 255 : v);
        }
    }
    return true;
}

// Whether another image follows, judged by a 'P' as the next character that is not whitespace. On
// a stream or text file this consumes characters from where reading stopped, so it belongs after
// the last row.
bool PnmReader::MoreImages() {
    int c;
    if (seekable_) {
        uint8_t byte = 0;
        int64_t at = dataStart_ + int64_t(description_.Height) * int64_t(rawBytes_);
        // netpbm streams may put whitespace between images.
        for (;;) {
            // pread leaves the file position alone. A read error counts as no further image, just
            // like the end of the file.
            if (::pread(::fileno(file_), &byte, 1, off_t(at)) != 1) return false;
            if (!IsSpace(byte)) break;
            ++at;
        }
        c = byte;
    } else {
        do c = std::fgetc(file_);
        while (IsSpace(c));
    }
    return c == 'P';
}

// Finds row `top` in the window, or refills the window so that it holds it. The pointer is good
// only until the next call, which may overwrite the window. Null, with `failure` set, when the row
// cannot be had.
const uint8_t* PnmReader::RawRow(int32_t top, Failure& failure) {
    if (top >= windowFirst_ && top < windowFirst_ + windowRows_)
        return window_.data() + size_t(top - windowFirst_) * rawBytes_;
    const int32_t height = description_.Height;
    const int32_t capacity = int32_t(window_.size() / rawBytes_);
    int32_t missing = -1;  // the row the file ended in
    if (seekable_) {
        // The window from this row on, or ending with it when going backwards.
        const int32_t first = top < windowFirst_ ? std::max(0, top - capacity + 1) : top;
        // Going backwards with 68 rows of room, row 100 loads rows 33 to 100, so the next 67 steps
        // up need no read. Going forwards, the end of the picture cuts the count.
        const size_t want = size_t(std::min(capacity, height - first)) * rawBytes_;
        const int64_t at = dataStart_ + int64_t(first) * int64_t(rawBytes_);
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(::fileno(file_), window_.data() + got, want - got, off_t(at + int64_t(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Part of the window may already be overwritten, so its former rows must no longer
                // be found in it.
                windowRows_ = 0;
                Fail(failure, std::string("cannot read: ") + std::strerror(errno));
                return nullptr;
            }
            if (n == 0) break;
            got += size_t(n);
        }
        windowFirst_ = first;
        // A row of which only a part arrived is not counted. This can happen if the file became
        // shorter after Open measured it.
        windowRows_ = int32_t(got / rawBytes_);
        if (top < first + windowRows_) return window_.data() + size_t(top - first) * rawBytes_;
        missing = first + windowRows_;
    } else if (top < next_) {
        Fail(failure, "cannot read row " + std::to_string(top + 1) + " again from a stream");
        return nullptr;
    } else {
        // A stream goes forwards only; the rows read last stay in the window.
        while (next_ <= top) {
            // A full window starts over at the next unread row. Rows before `top` that nobody
            // asked for are still read, as a stream cannot skip them.
            if (windowRows_ == capacity) {
                windowFirst_ = next_;
                windowRows_ = 0;
            }
            uint8_t* into = window_.data() + size_t(windowRows_) * rawBytes_;
            if (plain_ ? !ReadPlainRow(into) : std::fread(into, 1, rawBytes_, file_) != rawBytes_) break;
            ++windowRows_;
            ++next_;
        }
        // A break leaves next_ at the row that could not be read, which is then not above `top`.
        if (next_ > top) return window_.data() + size_t(top - windowFirst_) * rawBytes_;
        missing = next_;
    }
    Fail(failure, std::string(plain_ ? "the text data is damaged or ends early" : "the file ends early") + ", in row " +
                      std::to_string(missing + 1) + " of " + std::to_string(height));
    return nullptr;
}

// The note is added and later removed by comparing its text, so both must come from here.
std::string PnmReader::AlphaNote() const { return "alpha composited over " + ColourText(background_); }

// Row 0 is the topmost. Only the bytes that hold pixels are written; padding up to the picture's
// stride is left to the caller.
bool PnmReader::ReadRow(int32_t top, uint8_t* out, Failure& failure) {
    const int32_t height = description_.Height;
    if (top < 0 || top >= height) return Fail(failure, "no row " + std::to_string(top));
    const uint8_t* raw = RawRow(top, failure);
    if (raw == nullptr) return false;
    const int32_t width = description_.Width;
    if (form_ == '7') {
        const size_t samples = size_t(width) * size_t(channels_);
        // Scaled into raw_ and not within the window, whose raw samples may be asked for again.
        ScaleSamples(raw, raw_.data(), samples, maxValue_);
        const uint8_t* s = raw_.data();
        if (alpha_ && !translucent_) {
            uint8_t opaque = 255;
            // Alpha is the last sample of a pixel: indices 3, 7, 11 with four channels. The AND
            // stays 255 only if each of them is 255. Once a row has shown translucency, later rows
            // are not scanned.
            for (size_t at = size_t(channels_) - 1; at < samples; at += size_t(channels_)) opaque &= s[at];
            translucent_ = opaque != 255;
        }
        if (bilevel_ && !alpha_) {
            std::memset(out, 0, (size_t(width) + 7) / 8);
            for (int32_t x = 0; x < width; ++x)
                if (raw[x] != 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (channels_ == 1) {
            std::memcpy(out, s, size_t(width));
        } else if (channels_ == 2) {
            // The last argument passes on the choice OpenPam made: 8-bit grey output over a grey
            // background, 24-bit output over a coloured one.
            CompositeGreyRow(s, out, width, background_, description_.BitsPerPixel == 24);
        } else {
            // red, green, blue (, alpha) -> blue, green, red
            for (int32_t x = 0; x < width; ++x, s += channels_, out += 3) {
                const uint32_t a = channels_ == 4 ? s[3] : 255;
                out[0] = Over(s[2], a, background_.Blue);
                out[1] = Over(s[1], a, background_.Green);
                out[2] = Over(s[0], a, background_.Red);
            }
        }
        return true;
    }
    switch (form_) {
    case '4':
        std::memcpy(out, raw, rawBytes_);
        // The file may hold anything in the bits past the width; they are cleared so that equal
        // pictures give equal rows.
        out[rawBytes_ - 1] &= LastByteMask(width);
        break;
    case '5': ScaleSamples(raw, out, size_t(width), maxValue_); break;
    default: {
        const uint8_t* s = raw;
        if (maxValue_ != 255) {
            ScaleSamples(raw, raw_.data(), size_t(width) * 3, maxValue_);
            s = raw_.data();
        }
        // red, green, blue -> blue, green, red. The rows never overlap:
        // said, so that each pixel's bytes are not read back after every
        // store (whose speed then hung on where the two rows happen to lie).
        const uint8_t* __restrict from = s;
        uint8_t* __restrict to = out;
        for (size_t i = 0, n = size_t(width) * 3; i < n; i += 3) {
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
        break;
    }
    }
    return true;
}

bool ReadPnm(const std::string& path, bool trueColour, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options) {
    PnmReader reader;
    if (!reader.Open(path, failure, options)) return false;
    return ReadPnm(reader, path, trueColour, progress, picture, failure);
}

// Expects a reader that Open has succeeded on. From a stream, no rows may have been taken before,
// since this starts at row 0.
bool ReadPnm(PnmReader& reader, const std::string& path, bool trueColour, Progress& progress, Picture& picture,
             Failure& failure) {
    picture = reader.Description();
    picture.Allocate();
    picture.SourceForm = reader.Form();
    progress.Start("reading " + path);
    for (int32_t y = 0; y < picture.Height; ++y) {
        if ((y & 255) == 0) {
            if (progress.Stopped()) return Cancelled(failure);
            // In 64 bits, because a height near 2^27 times 100 does not fit in 32.
            progress.Update(int32_t(int64_t(y) * 100 / picture.Height));
        }
        // The picture keeps its bottom row first, so the file's top row goes to the highest index.
        if (!reader.ReadRow(y, picture.Row(picture.Height - 1 - y), failure)) return false;
    }
    progress.Finish();
    // Only after the last row is it known that no pixel was translucent.
    if (reader.HasAlpha() && !reader.Translucent()) {
        const std::string alpha = reader.AlphaNote();
        picture.Notes.erase(std::remove(picture.Notes.begin(), picture.Notes.end(), alpha), picture.Notes.end());
    }
    if (reader.MoreImages()) picture.Notes.push_back(MoreImagesNote());
    if (trueColour && picture.BitsPerPixel != 24) picture = ToTrueColour(picture);
    return true;
}

// ---------------------------------------------------------------- writing

NetpbmForm NetpbmFormFor(const Picture& image, NetpbmForm asked) {
    // Pnm picks the smallest form for the usual palettes and falls back to Ppm, so it does not
    // refuse. An explicit Pgm accepts more than Pnm would choose it for: a 4-bit picture with a
    // grey palette becomes PGM when asked, but PPM under Pnm. None tells the caller that the
    // picture does not fit the form asked for.
    const bool blackWhite = image.BitsPerPixel == 1 && IsBlackWhitePalette(image.Palette);
    switch (asked) {
    case NetpbmForm::Pnm:
        if (blackWhite) return NetpbmForm::Pbm;
        if (image.BitsPerPixel == 8 && IsGreyRampPalette(image.Palette)) return NetpbmForm::Pgm;
        return NetpbmForm::Ppm;
    case NetpbmForm::Pbm: return blackWhite ? NetpbmForm::Pbm : NetpbmForm::None;
    case NetpbmForm::Pgm: return AllGrey(image) ? NetpbmForm::Pgm : NetpbmForm::None;
    case NetpbmForm::Ppm: return NetpbmForm::Ppm;
    case NetpbmForm::None: break;
    }
    return NetpbmForm::None;
}

bool PnmWriter::Begin(std::FILE* file, const std::string& target, const Picture& description, Failure& failure) {
    const NetpbmForm kind = asked_;
    file_ = file;
    target_ = target;
    width_ = description.Width;
    bits_ = description.BitsPerPixel;
    if (width_ <= 0 || description.Height <= 0) return Fail(failure, "cannot write an empty picture");
    form_ = NetpbmFormFor(description, kind);
    if (form_ == NetpbmForm::None) {
        const std::string what = kind == NetpbmForm::Pbm ? "PBM holds only black and white pictures of 1 bit per pixel"
                                                         : "PGM holds only grey pictures";
        return Fail(failure, "cannot write " + target + ": " + what + "; write .pnm or .ppm instead");
    }
    // Room enough: two ten-digit numbers with the magic, separators and maxval take under 32
    // characters.
    char head[64];
    const int n = form_ == NetpbmForm::Pbm
                      ? std::snprintf(head, sizeof head, "P4\n%d %d\n", width_, description.Height)
                      : std::snprintf(head, sizeof head, "P%c\n%d %d\n255\n", form_ == NetpbmForm::Pgm ? '5' : '6',
                                      width_, description.Height);
    // Taking red alone as the grey level is enough, as PGM is chosen only for palettes whose
    // entries are grey.
    for (size_t i = 0; i < description.Palette.size() && i < 256; ++i) {
        grey_[i] = description.Palette[i].Red;
        colour_[i] = description.Palette[i];
    }
    // A set bit is black in a PBM. When palette entry 0 is black the picture's bits mean the
    // opposite and Row must flip them.
    invert_ = form_ == NetpbmForm::Pbm && SameColour(description.Palette[0], Black);
    if (bits_ == 1 || bits_ == 4 || bits_ == 8) {
        // The output bytes of every row byte's pixels: grey levels or red,
        // green, blue.
        const int32_t perByte = 8 / bits_;
        const int32_t channels = form_ == NetpbmForm::Pgm ? 1 : 3;
        // One bit a pixel to PPM gives 8 * 3 = 24 bytes an entry, four bits to PGM gives 2.
        // ExpandIndices has a case for each size that can arise here.
        entryBytes_ = perByte * channels;
        expansion_.assign(256 * size_t(EntryStride(entryBytes_)), 0);
        for (int32_t b = 0; b < 256; ++b) {
            uint8_t* e = expansion_.data() + size_t(b) * size_t(EntryStride(entryBytes_));
            for (int32_t i = 0; i < perByte; ++i) {
                // The leftmost pixel sits in the highest bits: with 4 bits a pixel, byte 0xA5
                // gives index 10, then 5.
                const uint32_t v = uint32_t(b >> (8 - bits_ * (i + 1))) & ((1u << bits_) - 1);
                if (channels == 1) {
                    e[i] = grey_[v];
                } else {
                    e[3 * i] = colour_[v].Red;
                    e[3 * i + 1] = colour_[v].Green;
                    e[3 * i + 2] = colour_[v].Blue;
                }
            }
        }
    }
    indicesAreGreys_ = bits_ == 8 && IsGreyRampPalette(description.Palette);
    rowBytes_ = form_ == NetpbmForm::Pbm   ? size_t(width_ + 7) / 8
                : form_ == NetpbmForm::Pgm ? size_t(width_)
                                           : size_t(width_) * 3;
    // The slack takes the bytes that ExpandBytes writes past the end with its last whole entry.
    out_.resize(rowBytes_ + RowSlack);
    if (std::fwrite(head, 1, size_t(n), file_) != size_t(n))
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(errno));
    return true;
}

namespace {

// Every whole row byte through the table of Entry output bytes per row
// byte (entries EntryStride(Entry) bytes apart), then the pixels of the
// last, partly used byte. A whole entry is stored as one word of
// EntryStride bytes, whose last ones the next entry overwrites, or the
// slack after the row takes.
template <size_t Entry>
void ExpandBytes(const uint8_t* row, uint8_t* out, const uint8_t* table, size_t wholeBytes, size_t restBytes) {
    constexpr size_t stride = size_t(PnmWriter::EntryStride(int32_t(Entry)));
    for (size_t i = 0; i < wholeBytes; ++i) std::memcpy(out + Entry * i, table + stride * size_t(row[i]), stride);
    // Copies exactly the bytes still due. The row's next byte is read only if it holds pixels, as
    // otherwise it may lie beyond the row.
    if (restBytes != 0) std::memcpy(out + Entry * wholeBytes, table + stride * size_t(row[wholeBytes]), restBytes);
}

}  // namespace

void PnmWriter::ExpandIndices(const uint8_t* row, uint8_t* out) const {
    const int32_t perByte = 8 / bits_;
    const size_t whole = size_t(width_ / perByte);
    // entryBytes_ / perByte is the output bytes a pixel. Width 10 at 1 bit a pixel to PPM gives
    // one whole byte and 2 * 3 = 6 bytes of rest.
    const size_t rest = size_t(width_ % perByte) * size_t(entryBytes_ / perByte);
    const uint8_t* t = expansion_.data();
    switch (entryBytes_) {
    case 1: ExpandBytes<1>(row, out, t, whole, rest); break;
    case 2: ExpandBytes<2>(row, out, t, whole, rest); break;
    case 3: ExpandBytes<3>(row, out, t, whole, rest); break;
    case 6: ExpandBytes<6>(row, out, t, whole, rest); break;
    case 8: ExpandBytes<8>(row, out, t, whole, rest); break;
    default: ExpandBytes<24>(row, out, t, whole, rest); break;
    }
}

// Appends one row to the file, so rows must come top first and after Begin. The caller's row is
// not changed: where its bytes cannot go out as they are, the converted ones are built in out_.
bool PnmWriter::Row(const uint8_t* row, Failure& failure) {
    const size_t bytes = rowBytes_;
    const uint8_t* data = row;
    if (form_ == NetpbmForm::Pbm) {
        const uint8_t mask = LastByteMask(width_);
        if (!invert_ && (row[bytes - 1] & ~mask) == 0) {
            // The row's bytes as they are.
        } else {
            uint8_t* o = out_.data();
            if (invert_)
                for (size_t i = 0; i < bytes; ++i) o[i] = uint8_t(~row[i]);
            else
                std::memcpy(o, row, bytes);
            // Flipping turns clear padding bits into set ones, so the mask is needed after the
            // inversion too.
            o[bytes - 1] &= mask;
            data = o;
        }
    } else if (form_ == NetpbmForm::Pgm && indicesAreGreys_) {
        // The row's bytes are the grey levels.
    } else if (bits_ == 24) {
        uint8_t* o = out_.data();
        for (int32_t x = 0; x < width_; ++x, row += 3, o += 3) {
            o[0] = row[2];
            o[1] = row[1];
            o[2] = row[0];
        }
        data = out_.data();
    } else {
        ExpandIndices(row, out_.data());
        data = out_.data();
    }
    if (std::fwrite(data, 1, bytes, file_) != bytes)
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(errno));
    return true;
}

bool PnmRowReader::ReadRows(RowSink& sink, Progress& progress, Failure& failure) {
    const Picture& description = reader_.Description();
    const int32_t height = description.Height;
    // Zeroed once is enough: ReadRow writes only pixel bytes, so the padding the sink sees stays
    // zero from row to row.
    row_.assign(size_t(description.Stride()), 0);
    progress.Start(label_);
    for (int32_t top = 0; top < height; ++top) {
        if ((top & 255) == 0) {
            if (progress.Stopped()) {
                progress.Finish();
                return Cancelled(failure);
            }
            progress.Update(int32_t(int64_t(top) * 100 / height));
        }
        // The sink gets a row only if it was read, and whichever of the two stops the loop has set
        // `failure`.
        if (!reader_.ReadRow(top, row_.data(), failure) || !sink.Row(top, row_.data(), failure)) {
            progress.Finish();
            return false;
        }
    }
    progress.Finish();
    return true;
}

// Meaningful only once the rows have been read, since translucency is found along the way. Works
// on a copy, so the reader's description keeps its note.
std::vector<std::string> PnmRowReader::NotesAfterRows() {
    std::vector<std::string> notes = reader_.Description().Notes;
    if (!reader_.Translucent()) {
        const std::string alpha = reader_.AlphaNote();
        notes.erase(std::remove(notes.begin(), notes.end(), alpha), notes.end());
    }
    return notes;
}

bool PnmRowReader::ReadRow(int32_t top, uint8_t* row, Failure& failure) {
    const Picture& d = reader_.Description();
    // Width 5 at 24 bits gives (120 + 7) / 8 = 15 bytes of pixels. The rest up to the stride is
    // zeroed below, so `row` must have room for a full stride.
    const size_t rowBytes = (size_t(d.Width) * size_t(d.BitsPerPixel) + 7) / 8;
    if (!reader_.ReadRow(top, row, failure)) return false;
    std::memset(row + rowBytes, 0, size_t(d.Stride()) - rowBytes);
    return true;
}

}  // namespace quarl::imageio
