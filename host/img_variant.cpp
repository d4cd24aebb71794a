/*
 * Recognises relatives of the IMG format by their header and presents them to the filter as plain
 * version-1 files. Parsing yields either a refusal text or a replacement header with the offset of
 * the pixel data, and OpenImgVariantView joins those two into one read-only stream. Packed-pixel
 * files pass through as a single plane of one-bit pixels, which PackedRowToRgb turns back into
 * colours. For planar files with a palette, FileValuesOfIndices leads from the filter's pixel
 * indices back to the file's own palette entries.
 */
#include "host/img_variant.h"

#include <algorithm>
#include <cstring>

namespace quarl {

namespace {

constexpr int32_t MaxFilterWidth = 65535;  // one-bit pixels of a line, word 7

// Words are big-endian. One that does not lie wholly within the bytes read counts as 0, so a short
// file never causes a read past them.
uint16_t WordAt(const uint8_t* bytes, size_t got, int n) {  // n counted from 1
    const size_t at = 2 * size_t(n - 1);
    return at + 1 < got ? uint16_t(bytes[at] << 8 | bytes[at + 1]) : 0;
}

// The marker fills header words 9 and 10, bytes 16 to 19.
bool MarkerIs(const uint8_t* bytes, size_t got, const char* marker) {
    return got >= 20 && std::memcmp(bytes + 16, marker, 4) == 0;
}

void PutWord(uint8_t* to, uint16_t w) {
    to[0] = uint8_t(w >> 8);
    to[1] = uint8_t(w);
}

// Maps 0..1000 to 0..255 with rounding: 500 becomes 128. Larger values are limited to 1000 and
// counted, and the count runs on over the whole palette.
uint8_t FromVdi(uint16_t v, int32_t& clamped) {
    if (v > 1000) {
        ++clamped;
        v = 1000;
    }
    return uint8_t((v * 255 + 500) / 1000);
}

// Atari ST (3-bit) or STE (4-bit) channel nibble to 0..255.
uint8_t FromHardware(unsigned nibble, int32_t bits) {
    // Bit 3 of the nibble is the lowest bit of the 4-bit level, so nibble 8 is level 1 (17), 7 is
    // level 14 (238) and 15 is level 15 (255).
    if (bits == 4) return uint8_t((((nibble & 7) << 1) | (nibble >> 3 & 1)) * 17);
    return uint8_t(((nibble & 7) * 255 + 3) / 7);
}

// One colour with a fourth bit set makes the whole palette 4-bit. All entries are therefore
// scanned before the first is converted: nibble 7 is 255 at 3 bits but 238 at 4.
std::vector<VariantColour> HardwarePalette(const uint8_t* bytes, size_t got, int firstWord, int count, int32_t& bits) {
    bits = 3;
    for (int i = 0; i < count; ++i)
        if (WordAt(bytes, got, firstWord + i) & 0x888) bits = 4;
    std::vector<VariantColour> out;
    for (int i = 0; i < count; ++i) {
        const uint16_t w = WordAt(bytes, got, firstWord + i);
        out.push_back({FromHardware(w >> 8 & 15, bits), FromHardware(w >> 4 & 15, bits), FromHardware(w & 15, bits)});
    }
    return out;
}

std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The filter's 4- and 8-bit index of a plane value v (plane 0 the most
// significant bit) under an eight-word header: how it assembles the planes.
int32_t FilterIndex(int32_t v, int32_t planes, int32_t bits) {
    const int32_t all = (1 << planes) - 1;
    if (bits == 1) return v;
    // With 2 planes the values 0, 1, 2, 3 become 0, 4, 8, 15: the planes fill the high bits, and
    // all planes set is forced to 15.
    if (bits == 4) return planes == 4 ? v : v == all ? 15 : v << (4 - planes);
    // The 8-bit index is inverted. With 6 planes, value 1 gives (63 - 1) << 2 = 248; value 0 would
    // give 252 by the same rule and is set to 255 instead.
    return v == 0 ? 255 : ((all - v) << (8 - planes)) & 255;
}

// Reverses the lowest n bits, turning a value with plane 0 on top into one with plane 0 at the
// bottom: 6 (110) in 3 planes becomes 3 (011).
int32_t ReverseBits(int32_t v, int32_t n) {
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) out |= (v >> i & 1) << (n - 1 - i);
    return out;
}

}  // namespace

namespace {

// Fills in what it learns as it goes and returns at the first obstacle, so a refused variant still
// carries its name and kind if they were found by then. A negative size means unknown and turns
// the checks for a cut file off.
ImgVariant ParseHeader(const uint8_t* bytes, size_t got, int64_t size) {
    ImgVariant v;
    v.Version = WordAt(bytes, got, 1);
    v.HeaderWords = WordAt(bytes, got, 2);
    v.Planes = WordAt(bytes, got, 3);
    v.Width = WordAt(bytes, got, 7);
    v.Height = WordAt(bytes, got, 8);
    // Only files that start like an IMG header are looked at: a version of
    // 0 to 3 and at least eight header words.
    if (got < 4 || v.Version > 3 || v.HeaderWords < 8) return v;
    const bool standard = v.HeaderWords <= 9;
    if (standard && v.Version == 1) return v;  // the filter's own
    const int64_t headerBytes = 2 * int64_t(v.HeaderWords);
    // Callers return its result at once; it marks v as cut and hands back a copy.
    const auto cut = [&](const char* what) {
        v.CutHeader = true;
        v.Refusal = "the file ends inside the " + std::string(what) + "header (" + std::to_string(size) + " of " +
                    std::to_string(headerBytes) + " bytes)";
        return v;
    };
    // Only the eight standard words are demanded here. The full length is checked once the kind is
    // known, so that the text can name it.
    if (size >= 0 && size < std::min<int64_t>(headerBytes, 16)) return cut("");
    v.DataOffset = uint64_t(headerBytes);
    // Set ahead of the checks below; ParseImgVariant takes it back when one of them refuses.
    v.Rewritten = true;
    v.ColoursText = "those of a plain IMG file of " + Plural(v.Planes, "plane", "planes");
    // Words after the eighth of a longer header are dropped, since the data is found through
    // DataOffset and not through them.
    int32_t headerOut = 8;  // words of the plain header handed on
    if (standard) {
        // Versions 0, 2 and 3 with a plain header: read as version 1.
        v.Name = "IMG (header version " + std::to_string(v.Version) + ")";
        headerOut = v.HeaderWords;
    } else if (MarkerIs(bytes, got, "XIMG")) {
        v.Kind = ImgVariantKind::Ximg;
        v.Name = "XIMG";
        // Word 11, the colour model, ends at byte 22.
        if (size >= 0 && size < std::max<int64_t>(headerBytes, 22)) return cut("XIMG ");
        if (v.HeaderWords < 11) {
            v.Refusal = "an XIMG header of " + std::to_string(v.HeaderWords) +
                        " words, too short for its colour model (word 11)";
            return v;
        }
        v.ColourModel = WordAt(bytes, got, 11);
        // Here the plane count is really the bits of one pixel. The colour model and palette words
        // are not consulted.
        if (v.Planes == 16 || v.Planes == 24 || v.Planes == 32) {
            v.PackedBits = v.Planes;
            v.ColoursText = v.Planes == 16   ? "packed 16-bit pixels (red 5, green 6, blue 5 bits)"
                            : v.Planes == 24 ? "packed 24-bit pixels (red, green, blue)"
                                             : "packed 32-bit pixels (an unused byte, red, green, blue)";
        } else if (v.Planes >= 1 && v.Planes <= 8) {
            const int32_t entries = 1 << v.Planes;
            // Exactly 11 words leave no room for a palette, which is accepted, and the colour
            // model does not matter then.
            if (v.HeaderWords == 11) {
                v.ColoursText = "no palette: " + v.ColoursText;
            } else if (v.HeaderWords < 11 + 3 * entries) {
                v.Refusal = "an XIMG header of " + std::to_string(v.HeaderWords) + " words, which holds " +
                            std::to_string((v.HeaderWords - 11) / 3) + " of the " + std::to_string(entries) +
                            " palette entries of " + Plural(v.Planes, "plane", "planes");
                return v;
            } else if (v.ColourModel != 0) {
                static const char* models[] = {"RGB", "CMY", "HLS", "Pantone"};
                v.Refusal = "an XIMG palette in the colour model " + std::to_string(v.ColourModel) +
                            (v.ColourModel < 4 ? std::string(" (") + models[v.ColourModel] + ")" : std::string()) +
                            ", which is not read (only RGB, 0)";
                return v;
            } else {
                // Entry i takes words 12 + 3i to 14 + 3i. With 4 planes the 16 entries end at word
                // 59, the 11 + 3 x 16 demanded above.
                for (int32_t i = 0; i < entries; ++i)
                    v.Palette.push_back({FromVdi(WordAt(bytes, got, 12 + 3 * i), v.Clamped),
                                         FromVdi(WordAt(bytes, got, 13 + 3 * i), v.Clamped),
                                         FromVdi(WordAt(bytes, got, 14 + 3 * i), v.Clamped)});
                v.ColoursText = "the file's palette of " + std::to_string(entries) + " RGB colours";
                if (v.Clamped > 0)
                    v.ColoursText += " (" + Plural(v.Clamped, "value", "values") + " above 1000 clamped to 1000)";
            }
        } else {
            v.Refusal =
                "an XIMG file of " + std::to_string(v.Planes) + " planes, which is not read (1 to 8, 16, 24 or 32)";
            return v;
        }
    } else if (MarkerIs(bytes, got, "TIMG")) {
        v.Kind = ImgVariantKind::Timg;
        v.Name = "TIMG";
        if (v.Planes != 16) {
            v.Refusal = "a TIMG file of " + std::to_string(v.Planes) + " planes, which is not read (16)";
            return v;
        }
        v.PackedBits = 16;
        // Makes PackedRowToRgb split the word 5-5-5 instead of 5-6-5.
        v.Packed15 = true;
        v.ColoursText = "packed 15-bit pixels (an unused bit, red, green, blue 5 bits each)";
    } else if (MarkerIs(bytes, got, "STTT")) {
        v.Kind = ImgVariantKind::Sttt;
        v.Name = "STTT";
        if (size >= 0 && size < std::max<int64_t>(headerBytes, 22)) return cut("STTT ");
        // Word 11 holds the number of colours; a 10-word header has none, and the count of 0 is
        // then refused below.
        const int32_t count = v.HeaderWords >= 11 ? WordAt(bytes, got, 11) : 0;
        if (v.Planes < 1 || v.Planes > 8) {
            v.Refusal = "an STTT file of " + std::to_string(v.Planes) + " planes, which is not read (1 to 8)";
            return v;
        }
        const int32_t entries = 1 << v.Planes;
        // Both the stated count and the room in the header must cover every plane value: 4 planes
        // need 16 colours and 27 words. Colours beyond that are ignored.
        if (count < entries || v.HeaderWords < 11 + entries) {
            v.Refusal = "an STTT header of " + std::to_string(v.HeaderWords) + " words with " +
                        Plural(std::min<int32_t>(count, std::max(0, v.HeaderWords - 11)), "colour", "colours") +
                        " for the " + std::to_string(entries) + " of " + Plural(v.Planes, "plane", "planes");
            return v;
        }
        v.Palette = HardwarePalette(bytes, got, 12, entries, v.HardwareBits);
    } else if (WordAt(bytes, got, 9) == 0x0080 && v.HeaderWords >= 25) {
        v.Kind = ImgVariantKind::HyperPaint;
        v.Name = "HyperPaint";
        if (size >= 0 && size < headerBytes) return cut("HyperPaint ");
        if (v.Planes < 1 || v.Planes > 4) {
            v.Refusal = "a HyperPaint file of " + std::to_string(v.Planes) + " planes, which is not read (1 to 4)";
            return v;
        }
        v.Palette = HardwarePalette(bytes, got, 10, 1 << v.Planes, v.HardwareBits);
    } else {
        // An unknown long header is not refused: its first eight words are trusted to describe the
        // picture, and the data is taken to start after the stated header length.
        v.Kind = ImgVariantKind::LongHeader;
        v.Name = "IMG (" + std::to_string(v.HeaderWords) + "-word header)";
        v.ColoursText += "; header words 9 to " + std::to_string(v.HeaderWords) + " are not understood";
    }
    if (v.HardwareBits != 0)
        v.ColoursText = "the file's " + std::to_string(v.Palette.size()) + " Atari " +
                        (v.HardwareBits == 4 ? "STE (4" : "ST (3") + " bits a channel) colours";
    // Catches the kinds without a check of their own. A version 2 file with a 9-word header that
    // is 16 bytes long gets this far and is reported as 16 of 18 bytes.
    if (size >= 0 && size < headerBytes) return cut("");

    // The plain header: version 1, the file's words 2 to 8 (or 9).
    uint8_t* h = v.PlainHeader;
    // Words 1 and 2 are copied too, then overwritten with version 1 and the new length.
    for (int n = 1; n <= headerOut; ++n) PutWord(h + 2 * (n - 1), WordAt(bytes, got, n));
    PutWord(h, 1);
    PutWord(h + 2, uint16_t(headerOut));
    if (v.PackedBits != 0) {
        // The line's bytes are declared as one-bit pixels. 100 pixels of 16 bits are padded to
        // 104, so the width handed on is 1664, or 208 bytes.
        const int64_t width = PackedViewWidth(v);
        if (width > MaxFilterWidth) {
            // The widest multiple of 8 pixels that fits: at 16 bits, 8191 / 16 = 511 groups of 8,
            // or 4088 pixels.
            const int32_t most = (MaxFilterWidth / 8 / (v.PackedBits)) * 8;
            v.Refusal = "its lines of " + std::to_string(v.Width) + " packed " + std::to_string(v.PackedBits) +
                        "-bit pixels hold " + std::to_string(width / 8) +
                        " bytes, more than a line the filter decodes (65535 one-bit pixels, 8191 bytes): at most " +
                        std::to_string(most) + " pixels wide";
            return v;
        }
        // Offsets 4 and 12 are words 3 (planes) and 7 (width); the height keeps its value.
        PutWord(h + 4, 1);  // one plane of the line's bytes
        PutWord(h + 12, uint16_t(width));
    }
    v.PlainHeaderBytes = 2 * headerOut;
    return v;
}

}  // namespace

ImgVariant ParseImgVariant(const uint8_t* bytes, size_t got, int64_t size) {
    ImgVariant v = ParseHeader(bytes, got, size);
    if (!v.Refusal.empty()) v.Rewritten = false;  // nothing for the filter to read
    return v;
}

// Leaves the file at its start. If the end cannot be reached, the size stays -1 and the checks for
// a cut file are skipped.
ImgVariant ReadImgVariant(std::FILE* file) {
    uint8_t bytes[MaxVariantHeaderBytes];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return ParseImgVariant(bytes, got, size);
}

// The view is a cookie stream, which the C libraries of Linux and of the
// browser build have; the Windows build's host reads plain files only.
#if !defined(_WIN32)
namespace {

// The state behind one view stream: the replacement header followed by the file's bytes from
// DataOffset on. It owns File. Position counts in the view and may differ from where File stands
// until ViewRead moves it.
struct View {
    std::FILE* File = nullptr;
    uint8_t Header[18] = {};
    uint64_t HeaderBytes = 0;
    uint64_t DataOffset = 0;
    uint64_t Size = 0;      // of the view
    uint64_t Position = 0;  // in the view
    bool Placed = false;    // File stands at the view's position
};

// One call can deliver the end of the header and the start of the data. A failure is reported as
// -1 only when nothing was delivered; otherwise the bytes so far are returned. A result of 0 means
// the end.
ssize_t ViewRead(void* cookie, char* buffer, size_t size) {
    View* v = static_cast<View*>(cookie);
    size_t done = 0;
    if (v->Position < v->HeaderBytes) {
        const size_t n = size_t(std::min<uint64_t>(v->HeaderBytes - v->Position, size));
        std::memcpy(buffer, v->Header + v->Position, n);
        v->Position += n;
        done = n;
        // Position moved without File, so the first data read has to seek.
        v->Placed = false;
    }
    if (done < size) {
        if (!v->Placed) {
            // With a 16-byte header and data at 118, view position 20 is file byte 122.
            if (std::fseek(v->File, long(v->DataOffset + (v->Position - v->HeaderBytes)), SEEK_SET) != 0)
                return done > 0 ? ssize_t(done) : -1;
            v->Placed = true;
        }
        // File and Position advance together, so sequential reads need no further seek.
        const size_t got = std::fread(buffer + done, 1, size - done, v->File);
        if (got == 0 && std::ferror(v->File)) return done > 0 ? ssize_t(done) : -1;
        v->Position += got;
        done += got;
    }
    return ssize_t(done);
}

// Only notes the new position; File itself is moved by the next ViewRead. A target past the end is
// accepted, one before the start is refused. The resulting position goes back through offset, as
// fopencookie requires.
int ViewSeek(void* cookie, off64_t* offset, int whence) {
    View* v = static_cast<View*>(cookie);
    int64_t base = whence == SEEK_CUR ? int64_t(v->Position) : whence == SEEK_END ? int64_t(v->Size) : 0;
    const int64_t target = base + int64_t(*offset);
    if (target < 0) return -1;
    if (uint64_t(target) != v->Position) v->Placed = false;
    v->Position = uint64_t(target);
    *offset = target;
    return 0;
}

// Closing the view also closes the wrapped file, so its opener must not close it again.
int ViewClose(void* cookie) {
    View* v = static_cast<View*>(cookie);
    const int result = std::fclose(v->File);
    delete v;
    return result;
}

}  // namespace

// Takes over the file whatever the outcome: it is closed with the view, or right here on failure.
// The variant should be one that parsed without a refusal, as its plain header and data offset are
// used unchecked.
std::FILE* OpenImgVariantView(std::FILE* file, const ImgVariant& variant) {
    if (file == nullptr) return nullptr;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const long size = std::ftell(file);
    auto* v = new View;
    v->File = file;
    std::memcpy(v->Header, variant.PlainHeader, size_t(variant.PlainHeaderBytes));
    v->HeaderBytes = uint64_t(variant.PlainHeaderBytes);
    v->DataOffset = variant.DataOffset;
    const uint64_t fileSize = size < 0 ? 0 : uint64_t(size);
    // A file of 1118 bytes with data at 118 and a 16-byte plain header makes a view of 1016 bytes.
    // A file that ends before its data leaves the header alone.
    v->Size = v->HeaderBytes + (fileSize > v->DataOffset ? fileSize - v->DataOffset : 0);
    // No write function is given, so the view can only be read.
    cookie_io_functions_t functions{ViewRead, nullptr, ViewSeek, ViewClose};
    std::FILE* view = fopencookie(v, "rb", functions);
    // ViewClose does not run for a stream that was never made, so file and state are released
    // here.
    if (view == nullptr) {
        std::fclose(file);
        delete v;
    }
    return view;
}

#else
// Closes the file here too, so the caller gives it up on every platform.
std::FILE* OpenImgVariantView(std::FILE* file, const ImgVariant&) {
    if (file != nullptr) std::fclose(file);
    return nullptr;
}
#endif

// Element i of the result is the palette entry meant by filter index i, or -1 where no plane value
// leads to i. The result is empty when the mapping does not apply: no palette, packed pixels or an
// unexpected depth.
std::vector<int32_t> FileValuesOfIndices(const ImgVariant& variant, int32_t bitsPerPixel) {
    std::vector<int32_t> out;
    if (variant.Palette.empty() || variant.PackedBits != 0) return out;
    // The depth the filter gives the planes, and a palette of them all.
    const int32_t planes = variant.Planes;
    if (bitsPerPixel != (planes == 1   ? 1
                         : planes <= 4 ? 4
                                       : 8) ||
        planes > 8 || variant.Palette.size() < (size_t(1) << planes))
        return out;
    // With 2 planes at 4 bits, indices 0, 4, 8 and 15 receive 0, 2, 1 and 3, and the other twelve
    // stay -1.
    out.assign(size_t(1) << bitsPerPixel, -1);
    for (int32_t v = 0; v < (1 << planes); ++v)
        out[size_t(FilterIndex(v, planes, bitsPerPixel))] = ReverseBits(v, planes);
    return out;
}

// The width in one-bit pixels, always whole bytes: 10 pixels of 24 bits are padded to 16 and give
// 384, or 48 bytes. Computed in 64 bits and limited to INT32_MAX.
int32_t PackedViewWidth(const ImgVariant& variant) {
    // The bytes of a planar line of the same header: planes x ((width + 7) / 8).
    return int32_t(int64_t(variant.PackedBits) * ((int64_t(variant.Width) + 7) / 8) * 8 > INT32_MAX
                       ? INT32_MAX
                       : int64_t(variant.PackedBits) * ((int64_t(variant.Width) + 7) / 8) * 8);
}

// row points at the start of the line and first counts pixels from there, while rgb receives pixel
// first at its own start. The caller provides 3 x count bytes.
void PackedRowToRgb(const ImgVariant& variant, const uint8_t* row, int32_t first, int32_t count, uint8_t* rgb) {
    for (int32_t x = first; x < first + count; ++x, rgb += 3) {
        if (variant.PackedBits == 16) {
            const unsigned w = unsigned(row[2 * x]) << 8 | row[2 * x + 1];
            unsigned r, g, b;
            if (variant.Packed15) {
                r = w >> 10 & 31, g = w >> 5 & 31, b = w & 31;
                // Green is widened to 8 bits inside each branch because its depth differs; red and
                // blue have 5 bits in both and share the code below.
                g = (g << 3) | (g >> 2);
            } else {
                r = w >> 11, g = w >> 5 & 63, b = w & 31;
                g = (g << 2) | (g >> 4);
            }
            // Repeating the top bits below makes the full range reachable: 31 becomes 255 and 16
            // becomes 132.
            rgb[0] = uint8_t((r << 3) | (r >> 2));
            rgb[1] = uint8_t(g);
            rgb[2] = uint8_t((b << 3) | (b >> 2));
        } else if (variant.PackedBits == 24) {
            std::memcpy(rgb, row + 3 * size_t(x), 3);
        } else {
            // The first of the four bytes is unused and skipped.
            std::memcpy(rgb, row + 4 * size_t(x) + 1, 3);
        }
    }
}

}  // namespace quarl
