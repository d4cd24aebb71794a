// What a file is by its first bytes, for the files the converter does not
// read: the signatures of the common picture, document and archive formats,
// and plain text. Used where inputs are judged by content, so that a JPEG
// or a text file is called what it is rather than a malformed IMG file.
#pragma once

#include <cstddef>
#include <string>

namespace quarl::tool {

// How many first bytes the recognizer looks at, at most.
constexpr size_t SignatureBytes = 64;

// "a JPEG file", "a GIF file", "a PNG file", ..., "a text file" for a file
// that starts with `head` (the first `size` bytes, or all of a shorter
// file), or "" when none fits. Never names a file that could be an IMG
// file: every signature's first word differs from the IMG version word 1.
std::string FormatOfSignature(const unsigned char* head, size_t size);

// The refusal for a file of that format: "a PDF file; quarl reads IMG,
// PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP".
std::string NotReadMessage(const std::string& format);

}  // namespace quarl::tool
