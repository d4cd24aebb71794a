// The export steps that FilterEntry selects for FilterCodeExport.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "format/img_header.h"

// Chooses the header variant, fills `header` and writes it. ErrNone, or the
// reason it was not written (ErrBadFormat, ErrUnsupportedPalette, or the
// code a refused WriteProc leaves).
[[nodiscard]] ErrCode WriteExportHeader(FLTCLIPDATA* record, ImgHeader& header);
// Writes the scan lines after the header. ErrNone, or the reason the export
// stopped.
[[nodiscard]] ErrCode ExportRows(FLTCLIPDATA* record, const ImgHeader& header);

// FilterCodeExport: the header, then the scan lines. 1 on success, 0 with
// ErrorCode set (EntryResult of the two steps).
[[nodiscard]] int32_t ExportImage(FLTCLIPDATA* record);
