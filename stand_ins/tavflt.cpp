// Stand-in for the host's filter library: the compression-type text of each
// record, kept in a table of our own so that no byte of the record is used.
// On Windows the members are exported under the platform compiler's
// decorated names alone (module-definition files made by
// cmake/platform.cmake), as a host's library built with it exports them.
#define QUARL_BUILDING_TAVFLT
#include <map>
#include <mutex>
#include <string>

#include "abi/fltclipdata.h"

namespace {
std::mutex tableLock;
std::map<const FLTCLIPDATA*, std::u16string>& Table() {
    static std::map<const FLTCLIPDATA*, std::u16string> table;
    return table;
}
}  // namespace

void FLTCLIPDATA::SetCompressionType(const char16_t* name) {
    std::lock_guard<std::mutex> hold(tableLock);
    if (name == nullptr) {
        Table().erase(this);
        return;
    }
    Table()[this] = std::u16string(name);
}

const char16_t* FLTCLIPDATA::GetCompressionType() const {
    std::lock_guard<std::mutex> hold(tableLock);
    const auto found = Table().find(this);
    return found == Table().end() ? nullptr : found->second.c_str();
}
