// Codes stored into FLTCLIPDATA::ErrorCode, and returned by the import's
// inner steps (0 there means success).
#pragma once

#include <cstdint>

enum ErrCode : int32_t {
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

// A short readable name for a code ("ErrRead"), or "unknown".
const char* ErrName(int32_t code);
// One line of plain words for a code, for messages to people.
const char* ErrDescription(int32_t code);
