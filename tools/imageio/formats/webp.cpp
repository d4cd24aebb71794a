#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/lazy/lazy.h"

namespace quarl::imageio {

namespace {

struct AnimDecoder {
    WebPAnimDecoder* Decoder = nullptr;
    ~AnimDecoder() {
        if (Decoder != nullptr) WebPAnimDecoderDelete(Decoder);
    }
};

// The largest WebP file read: the decoder takes it whole.
constexpr uint64_t WebpMostBytes = uint64_t(1) << 30;

}  // namespace

bool ReadWebp(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options) {
    if (!lazy::Load(lazy::Library::Webp, "read the WebP", failure) ||
        !lazy::Load(lazy::Library::WebpDemux, "read the WebP", failure))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    // The file whole: libwebp decodes from memory. A RIFF header's own
    // length bounds it; the rest of a longer file is not read.
    uint8_t head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    uint64_t riff =
        got == 12 ? uint64_t(head[4]) | uint64_t(head[5]) << 8 | uint64_t(head[6]) << 16 | uint64_t(head[7]) << 24 : 0;
    riff += 8;
    const uint64_t fileBytes = FileBytes(path);
    if (got != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) {
        std::fclose(file);
        return Fail(failure, "not a WebP file");
    }
    // A RIFF length that does not even cover "WEBP" is no WebP file.
    if (riff < 12) {
        std::fclose(file);
        return Fail(failure, "cannot read the WebP: its RIFF header is malformed");
    }
    if ((fileBytes != UINT64_MAX && riff > fileBytes) || riff > WebpMostBytes) {
        std::fclose(file);
        return Fail(failure, "the file ends early: it is shorter than its RIFF header says");
    }
    std::vector<uint8_t> data(static_cast<size_t>(riff));
    std::memcpy(data.data(), head, 12);
    const bool whole = std::fread(data.data() + 12, 1, data.size() - 12, file) == data.size() - 12;
    std::fclose(file);
    if (!whole) return Fail(failure, "the file ends early");

    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        return Fail(failure, "cannot read the WebP: its header is malformed");
    // Lossless coding's longest runs stand for 4096 pixels and more a byte.
    if (!CheckClaim(uint64_t(features.width), uint64_t(features.height), 4, data.size(), 4096, uint64_t(1) << 22,
                    failure))
        return false;
    const size_t width = size_t(features.width), height = size_t(features.height);
    // An EXIF chunk's orientation, applied as a JPEG's is (ImageMagick 6
    // leaves it unapplied for WebP; viewers apply it): its TIFF header
    // straight away (or, from some writers, after "Exif\0\0").
    int orientation = 1;
    {
        WebPData webp{data.data(), data.size()};
        WebPDemuxer* demux = WebPDemux(&webp);
        WebPChunkIterator chunk;
        if (demux != nullptr && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
            static const uint8_t prefix[] = {'E', 'x', 'i', 'f', 0, 0};
            std::vector<uint8_t> exif;
            if (chunk.chunk.size < 6 || std::memcmp(chunk.chunk.bytes, prefix, 6) != 0) exif.assign(prefix, prefix + 6);
            exif.insert(exif.end(), chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            orientation = ExifOrientation(exif.data(), exif.size());
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        if (demux != nullptr) WebPDemuxDelete(demux);
    }
    // Red, green, blue, alpha pixels, top row first (or the rows of the
    // picture, `direct`).
    std::vector<uint8_t> rgba;
    bool direct = false;
    bool more = false;
    progress.Start("reading " + path);
    if (features.has_animation) {
        WebPData webp{data.data(), data.size()};
        WebPAnimDecoderOptions animOptions;
        WebPAnimDecoderOptionsInit(&animOptions);
        animOptions.color_mode = MODE_RGBA;
        AnimDecoder anim;
        anim.Decoder = WebPAnimDecoderNew(&webp, &animOptions);
        WebPAnimInfo info;
        if (anim.Decoder == nullptr || !WebPAnimDecoderGetInfo(anim.Decoder, &info)) {
            progress.Finish();
            return Fail(failure, "cannot read the WebP animation");
        }
        if (!CheckClaim(info.canvas_width, info.canvas_height, 4, data.size(), 4096, uint64_t(1) << 22, failure)) {
            progress.Finish();
            return false;
        }
        uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(anim.Decoder, &frame, &timestamp)) {
            progress.Finish();
            return Fail(failure, "cannot read the WebP animation's first frame");
        }
        more = info.frame_count > 1;
        rgba.assign(frame, frame + size_t(info.canvas_width) * info.canvas_height * 4);
        picture = Picture{};
        picture.Width = int32_t(info.canvas_width);
        picture.Height = int32_t(info.canvas_height);
    } else {
        picture = Picture{};
        picture.Width = int32_t(width);
        picture.Height = int32_t(height);
        picture.BitsPerPixel = 24;
        // Without alpha straight into rows of the picture's layout (top
        // row first, turned over below): three bytes a pixel, not seven.
        direct = !features.has_alpha;
        bool decoded;
        if (direct) {
            rgba.assign(height * size_t(picture.Stride()), 0);
            decoded =
                WebPDecodeBGRInto(data.data(), data.size(), rgba.data(), rgba.size(), picture.Stride()) != nullptr;
        } else {
            rgba.resize(width * height * 4);
            decoded = WebPDecodeRGBAInto(data.data(), data.size(), rgba.data(), rgba.size(), int(width * 4)) != nullptr;
        }
        if (!decoded) {
            progress.Finish();
            return Fail(failure, "cannot read the WebP: its picture data is malformed or cut short");
        }
    }
    progress.Finish();
    data.clear();
    data.shrink_to_fit();
    picture.BitsPerPixel = 24;
    picture.SourceForm = "RGB";
    const size_t stride = size_t(picture.Stride()), rows = size_t(picture.Height);
    const size_t rgbaBytes = size_t(picture.Width) * 4, rgbBytes = size_t(picture.Width) * 3;
    bool composited = false;
    if (!direct) {
        // Composited where they lie: row y's pixels go to y x stride, never
        // past the red, green, blue, alpha pixels still to be read (the
        // stride is at most four bytes a pixel); each row is read from a
        // copy of its own.
        std::vector<uint8_t> from(rgbaBytes);
        for (size_t y = 0; y < rows; ++y) {
            std::memcpy(from.data(), rgba.data() + y * rgbaBytes, rgbaBytes);
            uint8_t* to = rgba.data() + y * stride;
            composited |= CompositeRgbaRow(from.data(), to, picture.Width, options.Background);
            std::memset(to + rgbBytes, 0, stride - rgbBytes);
        }
        rgba.resize(rows * stride);
        rgba.shrink_to_fit();
    }
    // Top row first to the picture's bottom row first.
    for (size_t y = 0; y < rows / 2; ++y)
        std::swap_ranges(rgba.begin() + std::ptrdiff_t(y * stride), rgba.begin() + std::ptrdiff_t((y + 1) * stride),
                         rgba.begin() + std::ptrdiff_t((rows - 1 - y) * stride));
    picture.Pixels = std::move(rgba);
    if (more) picture.Notes.push_back("only the first frame of the WebP animation was read");
    if (composited) picture.Notes.push_back("alpha composited over " + ColourText(options.Background));
    ApplyOrientation(orientation, picture);
    return true;
}

}  // namespace quarl::imageio

namespace quarl::imageio {

// libwebp decodes a picture into a buffer of its whole size, and its
// incremental decoder too: read whole.
bool OpenWebpRows(const std::string& path, const std::string&, Progress& progress, std::unique_ptr<RowReader>& reader,
                  Failure& failure, const ReadOptions& options) {
    Picture picture;
    if (!ReadWebp(path, progress, picture, failure, options)) return false;
    reader = std::make_unique<PictureRowReader>(std::move(picture));
    return true;
}

}  // namespace quarl::imageio
