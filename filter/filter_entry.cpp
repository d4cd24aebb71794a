// FilterEntry: the one export. Obtains the UI-language resource module on
// the first call of the process, then runs the step the code selects.
#include "export/export.h"
#include "filter/fltclipdata.h"
#include "filter/session.h"
#include "import/import.h"

namespace {

// Process-wide, unlocked: the host calls from one thread at a time.
bool FirstCall = true;
ModuleHandle UiLanguageModule = nullptr;

bool ObtainUiLanguageModule() {
    if (!FirstCall) return true;
    ModuleHandle module = IGLB_UILanguage::GetInst().GetResourceModule(u"PaxIntl.dll");
    if (module == nullptr) return false;
    UiLanguageModule = module;
    FirstCall = false;
    return true;
}

int32_t ExportImage(FLTCLIPDATA* record) {
    ImgHeader header{};  // lives for this call only
    if (!WriteExportHeader(record, header)) return 0;
    return ExportRows(record, header) ? 1 : 0;
}

}  // namespace

ModuleHandle UiLanguageResourceModule() { return UiLanguageModule; }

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
