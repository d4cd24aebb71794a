// A rectangle and a size for any input (row_ops.h).
#include "tools/quarl/row_ops.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "format/img_header.h"
#include "host/image.h"
#include "libquarl/reduce.h"
#include "tools/imageio/picture.h"

namespace quarl::tool {

using imageio::Fail;
using imageio::Failure;

namespace {

// (a x b x c + d / 2) / d, halves up, without overflow for any 64-bit
// operands whose result is small (the callers check it against 65535).
uint64_t MulDivRound(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
#if defined(__SIZEOF_INT128__)
    using Wide = unsigned __int128;
    // a is a side (at most 65535), b a picture's side and c a pixel size
    // or resolution (each below 2^32): the product fits.
    const Wide n = Wide(a) * b * c;
    const Wide q = (2 * n + d) / (2 * Wide(d));
    return q > UINT64_MAX ? UINT64_MAX : uint64_t(q);
#else
    // 32-bit builds: long double holds 64 bits of mantissa, enough for the
    // sizes and pixel sizes of pictures (the ratio is in lowest terms).
    const long double q = (static_cast<long double>(a) * b * c) / d + 0.5L;
    return q >= 18446744073709551615.0L ? UINT64_MAX : uint64_t(q);
#endif
}

// `count` bits of `from` starting `offset` bits in (most significant bit
// first) to the start of `to`; the bits past them in the last byte 0.
void CopyBits(const uint8_t* from, int64_t offset, int64_t count, uint8_t* to) {
    const size_t bytes = size_t((count + 7) / 8);
    from += offset / 8;
    const int shift = int(offset % 8);
    if (shift == 0) {
        std::memcpy(to, from, bytes);
    } else {
        // Each byte joins the low bits of one with the high bits of the
        // next; the next is read only where the span reaches into it.
        const size_t spanBytes = size_t((shift + count + 7) / 8);
        for (size_t i = 0; i < bytes; ++i) {
            const unsigned next = i + 1 < spanBytes ? from[i + 1] : 0u;
            to[i] = uint8_t((unsigned(from[i]) << shift | next >> (8 - shift)) & 0xFF);
        }
    }
    if (const int rest = int(count % 8); rest != 0) to[bytes - 1] &= uint8_t(0xFF00 >> rest);
}

}  // namespace

bool FollowProportions(int32_t& width, int32_t& height, int64_t sourceWidth, int64_t sourceHeight, uint64_t pixelWidth,
                       uint64_t pixelHeight, Failure& failure) {
    if ((width == 0) == (height == 0)) return true;  // both given (or neither)
    if (pixelWidth == 0 || pixelHeight == 0) pixelWidth = pixelHeight = 1;
    const uint64_t g = std::gcd(pixelWidth, pixelHeight);
    pixelWidth /= g;
    pixelHeight /= g;
    // The picture's real width is sourceWidth x pixelWidth, its height
    // sourceHeight x pixelHeight; the side asked for keeps that ratio.
    const bool findHeight = height == 0;
    const uint64_t given = uint64_t(findHeight ? width : height);
    const uint64_t side =
        findHeight ? MulDivRound(given, uint64_t(sourceHeight), pixelHeight, uint64_t(sourceWidth) * pixelWidth)
                   : MulDivRound(given, uint64_t(sourceWidth), pixelWidth, uint64_t(sourceHeight) * pixelHeight);
    const uint64_t found = std::max<uint64_t>(side, 1);
    if (found > uint64_t(MaxImgSide))
        return Fail(failure, "--size: at the picture's proportions the " +
                                 std::string(findHeight ? "height" : "width") + " would be " +
                                 (side == UINT64_MAX ? std::string("beyond counting") : std::to_string(found)) +
                                 " pixels, more than 65535");
    (findHeight ? height : width) = int32_t(found);
    return true;
}

bool ParseSize(const std::string& value, int32_t& width, int32_t& height) {
    const size_t comma = value.find(',');
    if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos) return false;
    const auto side = [](const std::string& text, int32_t& out) {
        out = 0;
        if (text.empty()) return true;  // follows the other
        if (text.size() > 5) return false;
        for (char c : text)
            if (c < '0' || c > '9') return false;
        const int32_t v = std::stoi(text);
        if (v < 1 || v > MaxImgSide) return false;
        out = v;
        return true;
    };
    if (!side(value.substr(0, comma), width) || !side(value.substr(comma + 1), height)) return false;
    return width != 0 || height != 0;
}

bool RowOpsReader::Open(const RowOps& ops, Failure& failure) {
    ops_ = ops;
    const Picture& s = source_->Description();
    description_ = s;
    left_ = top_ = 0;
    cropWidth_ = s.Width;
    cropHeight_ = s.Height;
    if (ops.Crop) {
        // The part inside the picture, as libquarl takes it from an IMG file.
        const int32_t l = std::max(ops.Rect[0], 0), t = std::max(ops.Rect[1], 0);
        const int32_t r = std::min(ops.Rect[2], s.Width - 1), b = std::min(ops.Rect[3], s.Height - 1);
        if (l > r || t > b)
            return Fail(failure, "the rectangle " + std::to_string(ops.Rect[0]) + "," + std::to_string(ops.Rect[1]) +
                                     "," + std::to_string(ops.Rect[2]) + "," + std::to_string(ops.Rect[3]) +
                                     " lies outside the " + std::to_string(s.Width) + " x " + std::to_string(s.Height) +
                                     " picture");
        left_ = l;
        top_ = t;
        cropWidth_ = r - l + 1;
        cropHeight_ = b - t + 1;
    }
    Picture& d = description_;
    d.Width = cropWidth_;
    d.Height = cropHeight_;
    resample_ = ops.Width != 0 || ops.Height != 0;
    average_ = grey_ = false;
    if (!resample_) return true;
    int32_t width = ops.Width, height = ops.Height;
    // The proportions: the pixel size given, else the resolutions (a pixel's
    // side is the inverse of its axis's resolution).
    uint64_t pw = ops.PixelWidth, ph = ops.PixelHeight;
    if (pw == 0 || ph == 0) {
        pw = s.YResolution > 0 && s.XResolution > 0 ? uint64_t(s.YResolution) : 1;
        ph = s.YResolution > 0 && s.XResolution > 0 ? uint64_t(s.XResolution) : 1;
    }
    if (!FollowProportions(width, height, cropWidth_, cropHeight_, pw, ph, failure)) return false;
    ops_.Width = width;
    ops_.Height = height;
    average_ = !ops.Nearest && lib::AreaReducer::Reduces(cropWidth_, cropHeight_, width, height);
    if (average_) {
        bool grey = s.BitsPerPixel != 24;
        for (const Colour& c : s.Palette) grey = grey && imageio::IsGrey(c);
        grey_ = grey;
        d.BitsPerPixel = grey ? 8 : 24;
        d.Palette = grey ? imageio::GreyRampPalette() : std::vector<Colour>{};
    }
    // The resolution scaled with the picture, as an IMG file's resampled
    // import scales it.
    d.XResolution = int32_t(std::min<int64_t>(INT32_MAX, int64_t(s.XResolution) * width / cropWidth_));
    d.YResolution = int32_t(std::min<int64_t>(INT32_MAX, int64_t(s.YResolution) * height / cropHeight_));
    d.Width = width;
    d.Height = height;
    return true;
}

namespace {

// The source's rows, cropped, resampled, to the caller's sink.
class OpsSink final : public imageio::RowSink {
public:
    OpsSink(imageio::RowSink& out, const Picture& source, const Picture& description, int32_t left, int32_t top,
            int32_t cropWidth, int32_t cropHeight, bool resample, bool average, bool grey)
        : out_(out),
          bits_(source.BitsPerPixel),
          left_(left),
          top_(top),
          cropWidth_(cropWidth),
          cropHeight_(cropHeight),
          width_(description.Width),
          height_(description.Height),
          resample_(resample),
          average_(average),
          grey_(grey),
          crop_(size_t(Picture::RowStride(cropWidth, source.BitsPerPixel)), 0),
          row_(size_t(description.Stride()), 0) {
        if (average_) {
            channels_ = grey_ ? 1 : 3;
            reducer_ = std::make_unique<lib::AreaReducer>(cropWidth, cropHeight, width_, height_, channels_, channels_);
            if (bits_ != 24) {
                for (size_t i = 0; i < source.Palette.size() && i < 256; ++i) {
                    table_[i] = source.Palette[i];
                    greyTable_[i] = source.Palette[i].Red;
                }
                if (!grey_) {
                    values_.resize(size_t(cropWidth) * 3);
                } else if (bits_ < 8) {
                    // Each byte's pixels at once: its 8 (1 bit) or 2 (4 bits)
                    // grey levels, written whole, the last byte's too.
                    const int32_t perByte = 8 / bits_;
                    byteGrey_.resize(size_t(256) * size_t(perByte));
                    for (uint32_t v = 0; v < 256; ++v) {
                        const uint8_t b = uint8_t(v);
                        for (int32_t k = 0; k < perByte; ++k)
                            byteGrey_[v * uint32_t(perByte) + uint32_t(k)] = greyTable_[imageio::IndexAt(&b, k, bits_)];
                    }
                    values_.resize(size_t((int64_t(cropWidth) + perByte - 1) / perByte * perByte));
                } else {
                    values_.resize(size_t(cropWidth));
                }
            }
            last_.reserve(crop_.size());
        }
        // The filter's resampled loop starts its accumulator at S / 2.
        accumulator_ = cropHeight / 2;
    }

    bool Row(int32_t top, const uint8_t* row, Failure& failure) override {
        if (top < top_ || top >= top_ + cropHeight_) return true;  // outside the rectangle: read past
        const uint8_t* from = row;
        if (cropWidth_ != width0_ || left_ != 0) {
            CopyBits(row, int64_t(left_) * bits_, int64_t(cropWidth_) * bits_, crop_.data());
            from = crop_.data();
        }
        if (!resample_) return out_.Row(top - top_, from, failure);
        if (average_) return Average(from, failure);
        return Nearest(from, failure);
    }

    // Whether every row asked for went out.
    bool Complete() const { return !resample_ || delivered_ == height_; }

    int32_t width0_ = 0;  // the source's width: rows kept whole when the crop takes it all

private:
    bool Average(const uint8_t* from, Failure& failure) {
        const size_t bytes = size_t((int64_t(cropWidth_) * bits_ + 7) / 8);
        // A row the same as the one before is added with it, unconverted,
        // as libquarl does; the converted bytes of the run's first row stay
        // until the next row differs.
        const bool same = !last_.empty() && std::memcmp(last_.data(), from, bytes) == 0;
        if (!same) {
            reducer_->Flush();
            last_.assign(from, from + bytes);
            if (bits_ == 24)
                values_.assign(from, from + bytes);
            else if (grey_ && bits_ < 8)
                for (size_t i = 0, perByte = size_t(8 / bits_); i < bytes; ++i)
                    std::memcpy(&values_[i * perByte], &byteGrey_[size_t(from[i]) * perByte], perByte);
            else if (grey_)
                for (int32_t x = 0; x < cropWidth_; ++x) values_[size_t(x)] = greyTable_[from[x]];
            else
                imageio::TrueColourRow(from, bits_, table_, values_.data(), cropWidth_);
        }
        const lib::AreaReducer::Emit emit = [&](int32_t y, const uint8_t* pixels) {
            std::memcpy(row_.data(), pixels, size_t(width_) * size_t(channels_));
            ++delivered_;
            if (out_.Row(y, row_.data(), failure)) return true;
            failed_ = true;
            return false;
        };
        reducer_->Add(values_.data(), same, emit);
        return !failed_;
    }

    bool Nearest(const uint8_t* from, Failure& failure) {
        const int32_t repeats = lib::NearestRowRepeats(accumulator_, cropHeight_, height_);
        if (repeats == 0) return true;
        ScaleRowNearest(from, row_.data(), cropWidth_, width_, bits_);
        for (int32_t k = 0; k < repeats && delivered_ < height_; ++k) {
            if (!out_.Row(delivered_, row_.data(), failure)) return false;
            ++delivered_;
        }
        return true;
    }

    imageio::RowSink& out_;
    int32_t bits_, left_, top_, cropWidth_, cropHeight_, width_, height_;
    bool resample_, average_, grey_;
    int channels_ = 0;
    std::vector<uint8_t> crop_, row_;
    std::unique_ptr<lib::AreaReducer> reducer_;
    Colour table_[256] = {};
    uint8_t greyTable_[256] = {};
    std::vector<uint8_t> byteGrey_;  // 1 and 4 bits: the grey levels of each byte's pixels
    std::vector<uint8_t> values_, last_;
    int64_t accumulator_ = 0;
    int32_t delivered_ = 0;
    bool failed_ = false;
};

}  // namespace

bool RowOpsReader::ReadRows(imageio::RowSink& sink, imageio::Progress& progress, Failure& failure) {
    const Picture& s = source_->Description();
    OpsSink ops(sink, s, description_, left_, top_, cropWidth_, cropHeight_, resample_, average_, grey_);
    ops.width0_ = s.Width;
    if (!source_->ReadRows(ops, progress, failure)) return false;
    if (!ops.Complete())
        return Fail(failure, "the reduction made fewer than the " + std::to_string(description_.Height) + " rows");
    return true;
}

}  // namespace quarl::tool
