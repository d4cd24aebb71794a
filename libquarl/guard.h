// The C API's guard: runs a call's body on its handle and turns what
// escapes it into a status, so that nothing C++ crosses the API.
#pragma once

#include <new>

#include "libquarl/quarl.h"

namespace quarl::lib {

// `Handle` is a reader or a writer: Fail(status, message) records the
// failure and returns the status.
template <typename Handle, typename F>
quarl_status Guard(Handle* handle, F body) {
    if (handle == nullptr) return QUARL_ERROR_ARGUMENT;
    try {
        return body(*handle);
    } catch (const std::bad_alloc&) {
        return handle->Fail(QUARL_ERROR_MEMORY, "out of memory");
    } catch (...) {
        return handle->Fail(QUARL_ERROR_FILTER_FAULT, "an unexpected failure");
    }
}

}  // namespace quarl::lib
