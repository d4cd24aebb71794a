// FilterCodeImport: open when needed, prepare, give the start notice, run
// the chosen row loop.
#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "import/import.h"
#include "import/prepare_import.h"
#include "import/row_delivery.h"

namespace {

ErrCode RunLoop(FLTCLIPDATA* record, const ImportPlan& plan) {
    switch (plan.Loop) {
    case DeliveryLoop::WholeImage: return DeliverWholeImage(record, plan.Assemble);
    case DeliveryLoop::ClippedRows: return DeliverClippedRows(record, plan.Assemble);
    case DeliveryLoop::ResampledRows: return DeliverResampledRows(record, plan.Assemble);
    }
    return ErrNone;
}

ErrCode RunImport(FLTCLIPDATA* record) {
    if (const ErrCode code = OpenSession(record)) return code;  // opens when no session is open
    ImportPlan plan{};
    if (const ErrCode code = PrepareImport(record, plan)) return code;
    if (record->PutRowProc(record, 0, 0, 0, 0, 0, 0, record->CallbackContext) == 0) return RefusalCode(record);
    return RunLoop(record, plan);
}

}  // namespace

int32_t ImportImage(FLTCLIPDATA* record) {
    // Unlike open and export, the import stores its result on success too:
    // 0 clears what the reader stored on the way (a failing line passed
    // over). A failed open leaves its own code, which this stores again.
    const ErrCode code = RunImport(record);
    record->ErrorCode = code;
    return code == ErrNone ? 1 : 0;
}
