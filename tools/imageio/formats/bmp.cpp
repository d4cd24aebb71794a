// BMP files, by a reader of our own: the Windows and OS/2 headers,
// uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, and bit fields.
// The rows a header announces must all be in the file before any memory
// is taken for them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/row_stream.h"

namespace quarl::imageio {

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

struct FileCloser {
    std::FILE* File;
    ~FileCloser() {
        if (File != nullptr) std::fclose(File);
    }
};

// One channel's mask: where it starts and how many bits it has.
struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;
    void Set(uint32_t mask) {
        Mask = mask;
        Shift = 0;
        Bits = 0;
        if (mask == 0) return;
        while (((mask >> Shift) & 1u) == 0) ++Shift;
        while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1u) != 0) ++Bits;
    }
    // The channel of `pixel` at 8 bits, the low bits filled from the high.
    uint8_t Of(uint32_t pixel) const {
        if (Bits == 0) return 0;
        uint32_t v = (pixel & Mask) >> Shift;
        if (Bits >= 8) return uint8_t(v >> (Bits - 8));
        uint32_t out = 0;
        for (int have = 0; have < 8; have += Bits) out = (out << Bits) | v;
        return uint8_t(out >> (((8 + Bits - 1) / Bits) * Bits - 8));
    }
};

bool ReadAt(std::FILE* file, uint64_t at, uint8_t* to, size_t size) {
    return ::fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(to, 1, size, file) == size;
}

// A BMP's rows, each read from its place in the file when it is asked for:
// a row's bytes in memory, whatever the picture's size.
class BmpStreamReader final : public StreamRowReader {
public:
    BmpStreamReader(const std::string& path, const ReadOptions& options) : background_(options.Background) {
        closer_.File = std::fopen(path.c_str(), "rb");
        openError_ = errno;
    }

    bool Open(const std::string& path, Failure& failure) {
        std::FILE* file = closer_.File;
        if (file == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(openError_));
        uint8_t head[14 + 124] = {};
        if (std::fread(head, 1, 18, file) != 18 || head[0] != 'B' || head[1] != 'M')
            return Fail(failure, "not a BMP file");
        const uint32_t dataAt = U32(head + 10);
        const uint32_t infoSize = U32(head + 14);
        if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
            infoSize != 124)
            return Fail(failure, "cannot read the BMP: a header of " + std::to_string(infoSize) + " bytes is unknown");
        if (std::fread(head + 18, 1, infoSize - 4, file) != infoSize - 4) return Fail(failure, "the file ends early");
        const uint8_t* info = head + 14;
        int64_t width, height;
        uint32_t bits, compression = 0, used = 0;
        if (infoSize == 12) {
            width = U16(info + 4);
            height = int16_t(U16(info + 6));
            bits = U16(info + 10);
        } else {
            width = int32_t(U32(info + 4));
            height = int32_t(U32(info + 8));
            bits = U16(info + 14);
            compression = U32(info + 16);
            used = U32(info + 32);
        }
        if (infoSize == 64 && compression == 3) compression = 100;  // OS/2 2.x: Huffman, not bit fields
        const bool topDown = height < 0;
        if (topDown) height = -height;
        if (width <= 0 || height <= 0)
            return Fail(failure, "the BMP's size is " + std::to_string(width) + " x " + std::to_string(height));
        if (compression == 1 || compression == 2)
            return Fail(failure, "run-length-encoded BMP files are not read (quarl reads uncompressed BMP files)");
        if (compression == 4 || compression == 5) return Fail(failure, "BMP files holding a JPEG or PNG are not read");
        const bool fields = compression == 3 || compression == 6;
        if (compression != 0 && !fields)
            return Fail(failure, "cannot read the BMP: compression " + std::to_string(compression) + " is unknown");
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return Fail(failure, "cannot read the BMP: " + std::to_string(bits) + " bits per pixel");
        if (fields && bits != 16 && bits != 32)
            return Fail(failure, "cannot read the BMP: bit fields at " + std::to_string(bits) + " bits per pixel");

        // The rows must all be in the file.
        const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
        const uint64_t fileBytes = FileBytes(path);
        if (!CheckClaim(uint64_t(width), uint64_t(height), bits <= 8 ? 1 : 3, UINT64_MAX, 1, 0, failure)) return false;
        if (fileBytes != UINT64_MAX && (dataAt > fileBytes || (fileBytes - dataAt) / stride < uint64_t(height)))
            return Fail(failure, "the file ends early: it is too short to hold " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels");

        Picture& picture = description_;
        picture = Picture{};
        picture.Width = int32_t(width);
        picture.Height = int32_t(height);
        if (infoSize >= 40) {
            const int32_t xm = int32_t(U32(info + 24)), ym = int32_t(U32(info + 28));
            if (xm > 0 && ym > 0 && xm <= INT32_MAX / 1000 && ym <= INT32_MAX / 1000) {
                picture.XResolution = xm * 1000;
                picture.YResolution = ym * 1000;
            }
        }
        Channel red, green, blue, alpha;
        if (bits <= 8) {
            // The palette after the header: 4 bytes an entry (3 in the OS/2
            // header), `used` of them or all the depth holds.
            const size_t entrySize = infoSize == 12 ? 3 : 4;
            uint32_t count = used != 0 ? used : (1u << bits);
            if (count > (1u << bits)) count = 1u << bits;
            std::vector<uint8_t> table(count * entrySize);
            if (!ReadAt(file, 14 + uint64_t(infoSize), table.data(), table.size()))
                return Fail(failure, "the file ends early in the palette");
            for (uint32_t i = 0; i < count; ++i)
                picture.Palette.push_back(
                    Colour{table[i * entrySize], table[i * entrySize + 1], table[i * entrySize + 2]});
            picture.BitsPerPixel = int32_t(bits);
            picture.SourceForm = "indexed";
        } else {
            picture.BitsPerPixel = 24;
            picture.SourceForm = "RGB";
            if (fields) {
                uint8_t masks[16] = {};
                const size_t count = compression == 6 ? 4 : 3;
                // Bit fields follow a 40-byte header, or are part of a longer one.
                if (infoSize >= 52)
                    std::memcpy(masks, info + 40, infoSize >= 56 ? 16 : 12);
                else if (!ReadAt(file, 14 + uint64_t(infoSize), masks, count * 4))
                    return Fail(failure, "the file ends early in the bit fields");
                red.Set(U32(masks));
                green.Set(U32(masks + 4));
                blue.Set(U32(masks + 8));
                if (count == 4 || infoSize >= 56) alpha.Set(U32(masks + 12));
            } else if (bits == 16) {
                red.Set(0x7C00);
                green.Set(0x03E0);
                blue.Set(0x001F);
            } else {
                red.Set(0xFF0000);
                green.Set(0xFF00);
                blue.Set(0xFF);
                // The fourth byte of a 32-bit pixel is alpha only where a
                // longer header gives it a mask.
                // A mask with every pixel's alpha 0 is taken as written: the
                // picture is then all background.
                if (infoSize >= 56) alpha.Set(U32(info + 52));
            }
        }
        file_ = file;
        width_ = width;
        height_ = height;
        bits_ = bits;
        fields_ = fields;
        topDown_ = topDown;
        dataAt_ = dataAt;
        red_ = red;
        green_ = green;
        blue_ = blue;
        alpha_ = alpha;
        raw_.assign(size_t(stride), 0);
        // Whether a pixel was not opaque shows only in the rows.
        notesFollow_ = alpha.Bits != 0;
        return true;
    }

protected:
    bool Rewind(Failure&) override { return true; }

    bool Next(uint8_t* to, Failure& failure) override {
        const int32_t top = NextRow();
        // File row y: from the bottom, or from the top for a negative height.
        const int64_t y = topDown_ ? top : height_ - 1 - top;
        const int64_t width = width_;
        const uint32_t bits = bits_;
        if (!ReadAt(file_, dataAt_ + uint64_t(y) * raw_.size(), raw_.data(), raw_.size()))
            return Fail(failure, "the file ends early");
        if (bits <= 8 || (bits == 24 && !fields_)) {
            const size_t bytes = (size_t(width) * bits + 7) / 8;
            std::memcpy(to, raw_.data(), bytes);
            // The bits past the last pixel stay 0.
            if (bits < 8 && (width * bits) % 8 != 0) to[bytes - 1] &= uint8_t(0xFF << (8 - (width * bits) % 8));
            if (bits <= 8) {
                const uint32_t largest = LargestIndexInRow(to, int32_t(width), int32_t(bits));
                if (largest >= description_.Palette.size()) return TooLargeIndex(largest, failure);
            }
            return true;
        }
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t p = bits == 16 ? U16(raw_.data() + 2 * x) : U32(raw_.data() + 4 * x);
            const uint8_t r = red_.Of(p), g = green_.Of(p), b = blue_.Of(p);
            const uint8_t a = alpha_.Bits != 0 ? alpha_.Of(p) : 255;
            if (a != 255) composited_ = true;
            to[3 * x] = Over(b, a, background_.Blue);
            to[3 * x + 1] = Over(g, a, background_.Green);
            to[3 * x + 2] = Over(r, a, background_.Red);
        }
        return true;
    }

    std::vector<std::string> Notes() const override {
        if (composited_) return {"alpha composited over " + ColourText(background_)};
        return {};
    }

private:
    // A pixel past the palette: said with the largest index of every row,
    // once the rows were all read (a row missing is said first).
    bool TooLargeIndex(uint32_t largest, Failure& failure) {
        std::vector<uint8_t> row(raw_.size());
        const int32_t bits = int32_t(bits_), width = int32_t(width_);
        for (int32_t top = NextRow() + 1; top < height_; ++top) {
            const int64_t y = topDown_ ? top : height_ - 1 - top;
            if (!ReadAt(file_, dataAt_ + uint64_t(y) * raw_.size(), row.data(), row.size()))
                return Fail(failure, "the file ends early");
            const size_t bytes = (size_t(width) * size_t(bits) + 7) / 8;
            if (bits < 8 && (width * bits) % 8 != 0) row[bytes - 1] &= uint8_t(0xFF << (8 - (width * bits) % 8));
            largest = std::max(largest, LargestIndexInRow(row.data(), width, bits));
        }
        return Fail(failure, "a pixel uses palette entry " + std::to_string(largest) + ", but the palette has " +
                                 std::to_string(description_.Palette.size()) + " entries");
    }

    FileCloser closer_{nullptr};
    int openError_ = 0;
    std::FILE* file_ = nullptr;
    Colour background_;
    int64_t width_ = 0, height_ = 0;
    uint32_t bits_ = 0;
    bool fields_ = false, topDown_ = false;
    uint64_t dataAt_ = 0;
    Channel red_, green_, blue_, alpha_;
    std::vector<uint8_t> raw_;
    bool composited_ = false;
};

}  // namespace

bool ReadBmp(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options) {
    BmpStreamReader reader(path, options);
    return reader.Open(path, failure) && ReadAllRows(reader, "reading " + path, progress, picture, failure);
}

bool OpenBmpRows(const std::string& path, const std::string& label, Progress&, std::unique_ptr<RowReader>& reader,
                 Failure& failure, const ReadOptions& options) {
    auto stream = std::make_unique<BmpStreamReader>(path, options);
    if (!stream->Open(path, failure)) return false;
    stream->Label = label;
    reader = std::move(stream);
    return true;
}

}  // namespace quarl::imageio
