// The UI-language resource module: the string table the filter reads with
// LoadStringW. Built twice, with and without the compression-type name.
#include "platform/ui_language.h"

extern "C" __attribute__((visibility("default"))) const ResourceString PaxStringTable[] = {
#if !defined(QUARL_PAXINTL_EMPTY)
    {CompressionTypeStringId, u"GEM IMG run-length"},
#endif
    {0, nullptr},
};
