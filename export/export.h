// The export steps that FilterEntry selects for FilterCodeExport.
#pragma once

#include <cstdint>

#include "filter/abi/fltclipdata.h"
#include "format/img_header.h"

// Chooses the header variant, fills `header` and writes it. True on success;
// on failure ErrorCode holds the reason.
bool WriteExportHeader(FLTCLIPDATA* record, ImgHeader& header);
// Writes the scan lines after the header. 1 on success, 0 with ErrorCode set.
int32_t ExportRows(FLTCLIPDATA* record, const ImgHeader& header);

// FilterCodeExport: the header, then the scan lines. 1 on success, 0 with
// ErrorCode set.
int32_t ExportImage(FLTCLIPDATA* record);
