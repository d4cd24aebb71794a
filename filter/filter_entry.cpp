// FilterEntry: the one export. Obtains the UI-language resource module on
// the first call of the process, then runs the step the code selects.
#include "abi/fltclipdata.h"
#include "abi/ui_language_module.h"
#include "export/export.h"
#include "filter/session.h"
#include "import/import.h"

extern "C" int32_t FilterEntry(int32_t code, FLTCLIPDATA* record) {
    if (!ObtainUiLanguageModule()) return 0;
    switch (code) {
    case FilterCodeImport: return ImportImage(record);
    case FilterCodeExport: return ExportImage(record);
    case FilterCodeOpen: return OpenImage(record);
    case FilterCodeClose: return CloseSession(record);
    default: return 1;
    }
}
