// The export driver: scan lines from the top of the image down, each host
// row fetched, compared with the rows below it, encoded once and written,
// behind a vertical replication record (00 00 FF n) when rows repeat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/fltclipdata.h"
#include "export/line_encoders.h"
#include "format/img_header.h"

// The two blocks one export needs, from the host's real Width (header word
// 7 holds only its low 16 bits).
struct ExportBufferSizes {
    bool Servable;      // false: the width is negative or the blocks too large
    size_t RowStride;   // S, one host row: (Width x bits + 7) / 8 up to a multiple of 4
    size_t LineBuffer;  // LineBufferBytes
};

// The largest block the export asks for: sizes and counts stay within i32.
constexpr int64_t MaxExportBlock = INT32_MAX;

// The most one encoded scan line can take, 2 x L + N bytes, where L is the
// line's raw bytes: N plane rows of (width + 7) / 8 bytes, or 3 x width in
// the true-colour layout (N = 1). Every plane row can reach its own bound of
// 2B + 1 at once (a bit string that ends the row costs 3 bytes for its last
// byte), and a true-colour line 2 x 3W. -1 for a negative width.
[[nodiscard]] int64_t LineBufferBytes(int64_t width, int32_t bitsPerPixel, int32_t planes);
[[nodiscard]] ExportBufferSizes ExportBuffers(const FLTCLIPDATA* record, const ImgHeader& header);

// The encoder for the record's depth (ColourMode 0 picks the inverted
// 1-bit one); null for a depth without one.
[[nodiscard]] LineEncoder ChooseLineEncoder(const FLTCLIPDATA* record, const ImgHeader& header);

// How many scan lines, from scan line k on, `current` stands for: it fetches
// the following host rows into `comparison` (S bytes, zeroed before every
// fetch) until one differs or only the last scan line is left, which always
// stands alone. 1 when Height - k - 1 is 1 or less.
[[nodiscard]] int32_t CountRepeatedRows(FLTCLIPDATA* record, size_t rowStride, int32_t k, const uint8_t* current,
                                        uint8_t* comparison);
