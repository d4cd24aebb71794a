// IMG files through the filter: open, import (whole, clipped, resampled) and
// describe, driven only through FilterEntry and the record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "format/img_header.h"
#include "host/host.h"
#include "host/img_variant.h"
#include "libquarl/img_write.h"
#include "libquarl/quarl.h"
#include "tools/imageio/row_reader.h"
#include "tools/quarl/common.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

struct ImportRequest {
    enum class Mode { Whole, Rectangle, Resampled };
    Mode Kind = Mode::Whole;
    int32_t Rect[4] = {};  // Rectangle: left, top, right, bottom, inclusive
    int32_t Width = 0;     // Resampled: the size to deliver
    int32_t Height = 0;
    // Resampled: how a side that gets smaller is brought to its size.
    // Area averages the pixels each output pixel covers (a 1-bit or 4-bit
    // picture comes out as 8-bit grey or true colour); Nearest is the
    // filter's own resampled import, which keeps the picture's depth and
    // palette. A side that keeps its size or grows takes the nearest pixels
    // either way.
    enum class Scale { Area, Nearest };
    Scale Scaling = Scale::Area;
    // Whole only (--square): a picture whose pixels are not square comes
    // resampled to square pixels of its shorter pixel side (SquarePixelSize).
    bool Square = false;
};

// The size at which a picture of `width` x `height` pixels of `pixelWidth`
// x `pixelHeight` micrometres has square pixels of the shorter side: the
// axis across the longer pixel side stretched by the ratio, rounded (320 x
// 200 pixels of 169 x 372 micrometres give 320 x 440), as the desktop
// loader shows such pictures. The size itself when the pixels are square
// or a side is unknown (0). Either side may exceed 65535.
void SquarePixelSize(uint32_t pixelWidth, uint32_t pixelHeight, int32_t width, int32_t height, int64_t& squareWidth,
                     int64_t& squareHeight);

// An IMG file's rows through libquarl (the filter), top row first, as the
// filter delivers them: with libquarl's checks (a file cut short, rows
// missing or handed over twice) and its messages. Indexed pictures come at
// their own depth with the palette libquarl reports, true colour at 24
// bits; an averaged reduction comes as 8-bit grey (a picture of grey
// colours only) or 24-bit true colour. The filter serves one call at a time: nothing else may use it
// until ReadRows is over.
class ImgRowReader final : public imageio::RowReader {
public:
    ImgRowReader() = default;
    ~ImgRowReader() override;
    ImgRowReader(const ImgRowReader&) = delete;
    ImgRowReader& operator=(const ImgRowReader&) = delete;

    // Opens `path` through the filter `library` and describes the rows
    // `request` asks for (SourceForm "IMG"); a rectangle that misses the
    // picture is refused here.
    bool Open(const FilterLibrary& library, const std::string& path, const ImportRequest& request, Failure& failure);
    const Picture& Description() const override { return description_; }
    // The import; an interrupt (Ctrl-C) or progress.Stopped() cancels it.
    bool ReadRows(imageio::RowSink& sink, imageio::Progress& progress, Failure& failure) override;

private:
    // How libquarl's rows become the description's: as they are (packed
    // rows), or averaged grey or red, green, blue rows made into rows of
    // the picture layout.
    enum class Rows { Packed, Grey, Rgb };
    quarl_reader* reader_ = nullptr;
    quarl_request request_{};
    Rows rows_ = Rows::Packed;
    std::string path_;
    Picture description_;
};

// What an import hands its rows to, as the filter delivers them.
class ImportSink {
public:
    virtual ~ImportSink() = default;
    // Before the first row: the size, depth, palette and resolution of the
    // rows to come (Pixels left empty), SourceForm "IMG". False ends the
    // import.
    virtual bool Begin(const Picture& description, Failure& failure) = 0;
    // One delivered row, already checked: the host row (counted from the
    // bottom) lies inside the picture and comes for the first time, top
    // row first, and `data` holds at least a full stride. False ends the
    // import.
    virtual bool Row(int32_t hostRow, const uint8_t* data, Failure& failure) = 0;
};

// An ImgRowReader's rows into `sink`.
bool ImportImg(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
               ProgressBar& progress, ImportSink& sink, Failure& failure);
// The whole picture in memory.
bool ImportImg(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
               ProgressBar& progress, Picture& picture, Failure& failure);

// The export (ExportImg) and the pixel size rules (ResolutionOfPixelSize,
// PixelSizeOf) are libquarl's: libquarl/img_write.h.
// The pixel sizes in the file's header words 5 and 6 (0 when the file is
// shorter), which the filter's open does not report.
bool ReadPixelSize(const std::string& path, uint32_t& width, uint32_t& height);

// What `quarl info` shows: the header words as stored, and what the
// filter's open reported.
struct ImgDescription {
    int32_t StoredWords = 0;  // header words present in the file (up to 9)
    ImgHeader Words{};        // words 1 to StoredWords as stored, the rest 0
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    std::vector<Colour> Palette;
    std::string Compression;
    int64_t FileSize = 0;
    ImgVariant Variant;  // the header variant (Palette above: the file's own, when it has one)
};

bool DescribeImg(const FilterLibrary& library, const std::string& path, ImgDescription& description, Failure& failure);

}  // namespace quarl::tool
