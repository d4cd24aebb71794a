#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gif_lib.h>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/lazy/lazy.h"
#include "tools/imageio/row_stream.h"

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

// Opens `path` and reads the records up to the first image and its
// descriptor: its graphic control block says which index, if any, is
// transparent (-1 for none); the image's size is checked against the
// file's and its palette found.
bool OpenGifImage(const std::string& path, GifSource& source, int& transparent, const ColorMapObject*& map,
                  Failure& failure) {
    if (!lazy::Load(lazy::Library::Gif, "read the GIF", failure)) return false;
    int code = 0;
    source.Gif = DGifOpenFileName(path.c_str(), &code);
    if (source.Gif == nullptr) return Fail(failure, GifFailure(nullptr, code));
    GifFileType* gif = source.Gif;
    const uint64_t fileBytes = FileBytes(path);
    transparent = -1;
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
    map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->ColorCount <= 0) return Fail(failure, "the GIF has no palette");
    return true;
}

// Whether another image follows the one just read: said, not read.
bool MoreImages(GifFileType* gif) {
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return true;
        if (type != EXTENSION_RECORD_TYPE) return false;
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) != GIF_OK || !SkipExtension(gif, block)) return false;
    }
}

std::string TooLargeIndex(uint32_t largest, size_t entries) {
    return "a pixel uses palette entry " + std::to_string(largest) + ", but the palette has " +
           std::to_string(entries) + " entries";
}

// A non-interlaced GIF's first image a line at a time as giflib decodes
// it. Where a transparent entry is set, the rows are first read once
// (into one row) to see whether any pixel uses it: only then is it
// composited, in the palette that the rows' writer needs first.
class GifStreamReader final : public StreamRowReader {
public:
    GifStreamReader(std::string path, const ReadOptions& options)
        : path_(std::move(path)), background_(options.Background) {}

    bool Open(Failure& failure) {
        if (!Reopen(failure)) return false;
        if (source_->Gif->Image.Interlace) return true;
        Picture& picture = description_;
        const GifImageDesc& desc = source_->Gif->Image;
        picture = Picture{};
        picture.Width = desc.Width;
        picture.Height = desc.Height;
        picture.BitsPerPixel = 8;
        picture.SourceForm = "indexed";
        for (int i = 0; i < map_->ColorCount && i < 256; ++i)
            picture.Palette.push_back(Colour{map_->Colors[i].Blue, map_->Colors[i].Green, map_->Colors[i].Red});
        notesFollow_ = true;
        if (transparent_ < 0 || size_t(transparent_) >= picture.Palette.size()) return true;
        std::vector<uint8_t> row(size_t(desc.Width));
        uint32_t largest = 0;
        bool used = false;
        for (int32_t y = 0; y < desc.Height; ++y) {
            if (DGifGetLine(source_->Gif, row.data(), desc.Width) != GIF_OK)
                return Fail(failure, GifFailure(source_->Gif, 0));
            for (uint8_t v : row) {
                largest = std::max<uint32_t>(largest, v);
                used = used || v == transparent_;
            }
        }
        if (largest >= picture.Palette.size()) return Fail(failure, TooLargeIndex(largest, picture.Palette.size()));
        largest_ = int32_t(largest);
        largestKnown_ = true;
        composited_ = used;
        if (used) picture.Palette[size_t(transparent_)] = background_;
        return Reopen(failure);
    }
    bool Interlaced() const { return source_->Gif->Image.Interlace; }

protected:
    bool Rewind(Failure& failure) override { return Reopen(failure); }

    bool Next(uint8_t* row, Failure& failure) override {
        GifFileType* gif = source_->Gif;
        const int32_t width = description_.Width;
        if (DGifGetLine(gif, row, width) != GIF_OK) return Fail(failure, GifFailure(gif, 0));
        if (!largestKnown_) {
            const uint32_t largest = LargestIndexInRow(row, width, 8);
            if (largest >= description_.Palette.size()) {
                // Said with the largest index of every row, once the rows
                // were read (a row missing is said first).
                std::vector<uint8_t> rest(static_cast<size_t>(width));
                uint32_t most = largest;
                for (int32_t y = NextRow() + 1; y < description_.Height; ++y) {
                    if (DGifGetLine(gif, rest.data(), width) != GIF_OK) return Fail(failure, GifFailure(gif, 0));
                    most = std::max(most, LargestIndexInRow(rest.data(), width, 8));
                }
                return Fail(failure, TooLargeIndex(most, description_.Palette.size()));
            }
        }
        return true;
    }

    bool AfterLastRow(Failure&) override {
        more_ = MoreImages(source_->Gif);
        return true;
    }

    std::vector<std::string> Notes() const override {
        std::vector<std::string> notes;
        if (composited_) notes.push_back("the transparent palette entry composited over " + ColourText(background_));
        if (more_) notes.push_back("only the first image of the GIF was read");
        return notes;
    }

private:
    bool Reopen(Failure& failure) {
        source_ = std::make_unique<GifSource>();
        return OpenGifImage(path_, *source_, transparent_, map_, failure);
    }

    std::string path_;
    Colour background_;
    std::unique_ptr<GifSource> source_;
    int transparent_ = -1;
    const ColorMapObject* map_ = nullptr;
    bool composited_ = false;
    bool more_ = false;
};

}  // namespace

bool ReadGif(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options) {
    GifSource source;
    int transparent = -1;
    const ColorMapObject* map = nullptr;
    if (!OpenGifImage(path, source, transparent, map, failure)) return false;
    GifFileType* gif = source.Gif;
    const GifImageDesc& desc = gif->Image;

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
    if (largest >= picture.Palette.size()) return Fail(failure, TooLargeIndex(largest, picture.Palette.size()));
    if (transparent >= 0 && size_t(transparent) < picture.Palette.size() && usesTransparent) {
        picture.Palette[size_t(transparent)] = options.Background;
        picture.Notes.push_back("the transparent palette entry composited over " + ColourText(options.Background));
    }
    // Another image after this one: said, not read.
    if (MoreImages(gif)) picture.Notes.push_back("only the first image of the GIF was read");
    return true;
}

bool OpenGifRows(const std::string& path, const std::string& label, Progress& progress,
                 std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options) {
    auto stream = std::make_unique<GifStreamReader>(path, options);
    if (!stream->Open(failure)) return false;
    if (stream->Interlaced()) {
        // Interlaced lines come in four passes over the image: read whole
        // (one byte a pixel of the image, within the file's size check).
        stream.reset();
        Picture picture;
        if (!ReadGif(path, progress, picture, failure, options)) return false;
        reader = std::make_unique<PictureRowReader>(std::move(picture));
        return true;
    }
    stream->Label = label;
    reader = std::move(stream);
    return true;
}

}  // namespace quarl::imageio
