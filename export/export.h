// The export steps that FilterEntry selects for FilterCodeExport.
#pragma once

#include <cstdint>

#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "format/img_header.h"

// The export steps' one failure exit: stores `code` into ErrorCode; false.
[[nodiscard]] inline bool Fail(FLTCLIPDATA* record, int32_t code) {
    record->ErrorCode = code;
    return false;
}

// Chooses the header variant, fills `header` and writes it. True on success;
// on failure ErrorCode holds the reason.
[[nodiscard]] bool WriteExportHeader(FLTCLIPDATA* record, ImgHeader& header);
// Writes the scan lines after the header. True on success; on failure
// ErrorCode holds the reason.
[[nodiscard]] bool ExportRows(FLTCLIPDATA* record, const ImgHeader& header);

// FilterCodeExport: the header, then the scan lines. 1 on success, 0 with
// ErrorCode set.
[[nodiscard]] int32_t ExportImage(FLTCLIPDATA* record);
