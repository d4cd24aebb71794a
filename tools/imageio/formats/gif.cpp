#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"

namespace quarl::imageio {

namespace {

struct GifSource {
    GifFileType* Gif = nullptr;
    ~GifSource() {
        if (Gif != nullptr) DGifCloseFile(Gif, nullptr);
    }
};

std::string GifFailure(const GifFileType* gif, int code) {
    if (gif != nullptr && gif->Error != 0) code = gif->Error;
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) return "the file ends early";
    // giflib leaves the code 0 where its header or palette ran out.
    if (code == 0) return "the file ends early";
    const char* text = GifErrorString(code);
    return std::string("cannot read the GIF: ") + (text != nullptr ? text : "unknown error");
}

// Skips the rest of an extension's blocks.
bool SkipExtension(GifFileType* gif, GifByteType* block) {
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    return true;
}

}  // namespace

bool ReadGif(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options) {
    GifSource source;
    int code = 0;
    source.Gif = DGifOpenFileName(path.c_str(), &code);
    if (source.Gif == nullptr) return Fail(failure, GifFailure(nullptr, code));
    GifFileType* gif = source.Gif;
    const uint64_t fileBytes = FileBytes(path);
    int transparent = -1;
    // The records up to the first image: its graphic control block says
    // which index, if any, is transparent.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return Fail(failure, GifFailure(gif, 0));
        if (type == TERMINATE_RECORD_TYPE) return Fail(failure, "the GIF holds no image");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return Fail(failure, "cannot read the GIF: an unknown record");
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) != GIF_OK) return Fail(failure, GifFailure(gif, 0));
        if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            transparent = (block[1] & 1) ? int(block[4]) : -1;
        }
        if (!SkipExtension(gif, block)) return Fail(failure, GifFailure(gif, 0));
    }
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail(failure, GifFailure(gif, 0));
    // The first image at its own size, not on the logical screen around
    // it (as giftopnm and ImageMagick give it).
    const GifImageDesc& desc = gif->Image;
    // An LZW code of at most 12 bits stands for at most 4096 pixels.
    if (desc.Width <= 0 || desc.Height <= 0) return Fail(failure, "the GIF's first image is empty");
    if (!CheckClaim(uint64_t(desc.Width), uint64_t(desc.Height), 1, fileBytes, 2731, uint64_t(1) << 20, failure))
        return false;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->ColorCount <= 0) return Fail(failure, "the GIF has no palette");

    picture = Picture{};
    picture.Width = desc.Width;
    picture.Height = desc.Height;
    picture.BitsPerPixel = 8;
    picture.SourceForm = "indexed";
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
        picture.Palette.push_back(Colour{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red});
    picture.Allocate();

    // Interlaced images come in four passes: every 8th row from 0, from 4,
    // every 4th from 2, every 2nd from 1.
    std::vector<int32_t> order;
    order.reserve(size_t(desc.Height));
    if (desc.Interlace) {
        static const int32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = start[pass]; y < desc.Height; y += step[pass]) order.push_back(y);
    } else {
        for (int32_t y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    progress.Start("reading " + path);
    uint32_t largest = 0;
    bool usesTransparent = false;
    for (size_t i = 0; i < order.size(); ++i) {
        if ((i & 63) == 0) {
            if (progress.Stopped()) {
                progress.Finish();
                return Cancelled(failure);
            }
            progress.Update(int32_t(uint64_t(i) * 100 / order.size()));
        }
        uint8_t* row = picture.Row(picture.Height - 1 - order[i]);
        if (DGifGetLine(gif, row, desc.Width) != GIF_OK) {
            progress.Finish();
            return Fail(failure, GifFailure(gif, 0));
        }
        for (int32_t x = 0; x < desc.Width; ++x) {
            largest = std::max<uint32_t>(largest, row[x]);
            usesTransparent = usesTransparent || row[x] == transparent;
        }
    }
    progress.Finish();
    if (largest >= picture.Palette.size())
        return Fail(failure, "a pixel uses palette entry " + std::to_string(largest) + ", but the palette has " +
                                 std::to_string(picture.Palette.size()) + " entries");
    if (transparent >= 0 && size_t(transparent) < picture.Palette.size() && usesTransparent) {
        picture.Palette[size_t(transparent)] = options.Background;
        picture.Notes.push_back("the transparent palette entry composited over " + ColourText(options.Background));
    }
    // Another image after this one: said, not read.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            picture.Notes.push_back("only the first image of the GIF was read");
            break;
        }
        if (type != EXTENSION_RECORD_TYPE) break;
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) != GIF_OK || !SkipExtension(gif, block)) break;
    }
    return true;
}

}  // namespace quarl::imageio
