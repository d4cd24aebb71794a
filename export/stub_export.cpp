// Placeholder until the export side lands: export fails cleanly.
#include "export/export.h"
#include "filter/error_codes.h"

bool WriteExportHeader(FLTCLIPDATA* record, ImgHeader&) {
    record->ErrorCode = ErrBadFormat;
    return false;
}
int32_t ExportRows(FLTCLIPDATA*, const ImgHeader&) { return 0; }
