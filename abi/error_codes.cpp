/*
 * Turns error codes into constant text through two switches over the same enumerators, so a new
 * code needs a case in both.
 */
#include "abi/error_codes.h"

// Takes a plain int32_t, as the record's ErrorCode is one and the host can store values that are
// no enumerator; those end in the default. The result is a string literal, never null and not to
// be freed.
const char* ErrName(int32_t code) {
    switch (code) {
    case ErrNone: return "ErrNone";
    case ErrNoMemory: return "ErrNoMemory";
    case ErrRead: return "ErrRead";
    case ErrCallbackFailed: return "ErrCallbackFailed";
    case ErrBadFormat: return "ErrBadFormat";
    case ErrUnsupportedPalette: return "ErrUnsupportedPalette";
    case ErrDecodeRead: return "ErrDecodeRead";
    case ErrPaletteTooLarge: return "ErrPaletteTooLarge";
    case ErrAborted: return "ErrAborted";
    default: return "unknown";
    }
}

const char* ErrDescription(int32_t code) {
    switch (code) {
    case ErrNone: return "no error";
    case ErrNoMemory: return "out of memory";
    case ErrRead: return "the source could not be read";
    case ErrCallbackFailed: return "the host refused a row or a write";
    case ErrBadFormat: return "not a GEM IMG file the filter accepts (header or plane count)";
    case ErrUnsupportedPalette: return "the palette cannot be described by any IMG header";
    case ErrDecodeRead: return "the image data ends early or cannot be read";
    case ErrPaletteTooLarge: return "the palette block holds too many entries";
    case ErrAborted: return "cancelled";
    default: return "unknown error";
    }
}
