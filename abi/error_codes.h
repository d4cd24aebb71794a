// Codes stored into FLTCLIPDATA::ErrorCode, and the one way a step inside
// the filter reports a failure: every internal function that can fail
// returns an ErrCode, ErrNone on success. Only the steps FilterEntry selects
// turn it into the host's answer (abi/entry_result.h). The type is
// [[nodiscard]]: a code that is dropped is a warning.
#pragma once

#include <cstdint>

// (clang-format 14 takes the attribute for a type and eats the space.)
// clang-format off
enum [[nodiscard]] ErrCode : int32_t {
    ErrNone = 0,
    ErrNoMemory = 26481,            // 0x6771 session state, reader, buffers or rows
    ErrRead = 26483,                // 0x6773 ReadProc brought nothing when data was needed
    ErrCallbackFailed = 26484,      // 0x6774 PutRowProc or WriteProc refused
    ErrBadFormat = 26486,           // 0x6776 header or palette layout not accepted
    ErrUnsupportedPalette = 26487,  // 0x6777 export palette no header can describe
    ErrDecodeRead = 26488,          // 0x6778 the decoder found ErrorCode set after a read
    ErrPaletteTooLarge = 26489,     // 0x6779 palette block entry count too large
    ErrAborted = 26493,             // 0x677D stored by the host to cancel
};
// clang-format on

// A short readable name for a code ("ErrRead"), or "unknown".
const char* ErrName(int32_t code);
// One line of plain words for a code, for messages to people.
const char* ErrDescription(int32_t code);
