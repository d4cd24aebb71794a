// FilterCodeImport: open when needed, prepare, give the start notice, run
// the chosen row loop.
#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "import/import.h"
#include "import/prepare_import.h"
#include "import/row_delivery.h"

namespace {

int32_t RunLoop(FLTCLIPDATA* record, const ImportPlan& plan) {
    switch (plan.Loop) {
    case DeliveryLoop::WholeImage: return DeliverWholeImage(record, plan.Assemble);
    case DeliveryLoop::ClippedRows: return DeliverClippedRows(record, plan.Assemble);
    case DeliveryLoop::ResampledRows: return DeliverResampledRows(record, plan.Assemble);
    }
    return 0;
}

}  // namespace

int32_t ImportImage(FLTCLIPDATA* record) {
    if (!OpenImage(record)) return 0;  // opens when no session is open
    ImportPlan plan{};
    if (const int32_t code = PrepareImport(record, plan)) {
        record->ErrorCode = code;
        return 0;
    }
    if (record->PutRowProc(record, 0, 0, 0, 0, 0, 0, record->CallbackContext) == 0) {
        record->ErrorCode = RefusalCode(record);
        return 0;
    }
    const int32_t code = RunLoop(record, plan);
    record->ErrorCode = code;  // 0 clears what was stored on the way
    return code == 0 ? 1 : 0;
}
