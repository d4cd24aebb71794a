#include "tools/quarl/signatures.h"

#include <cstring>

namespace quarl::tool {

namespace {

// A run of bytes at an offset; a signature holds one or two of them.
struct Part {
    size_t Offset;
    const char* Bytes;
    size_t Size;
};

struct Signature {
    const char* What;
    Part First;
    Part Second;  // Size 0: none
};

#define QUARL_BYTES(text) text, sizeof(text) - 1

// No first word here is 1 (bytes 00 01), the version every IMG file starts
// with, so none of them takes an IMG file for something else.
const Signature Signatures[] = {
    {"a JPEG file", {0, QUARL_BYTES("\xFF\xD8\xFF")}, {}},
    {"a PNG file", {0, QUARL_BYTES("\x89PNG\r\n\x1A\n")}, {}},
    {"a GIF file", {0, QUARL_BYTES("GIF87a")}, {}},
    {"a GIF file", {0, QUARL_BYTES("GIF89a")}, {}},
    // "BM" alone starts many a text; the four reserved bytes that follow
    // the file size are zero.
    {"a BMP file", {0, QUARL_BYTES("BM")}, {6, QUARL_BYTES("\0\0\0\0")}},
    {"a TIFF file", {0, QUARL_BYTES("II*\0")}, {}},
    {"a TIFF file", {0, QUARL_BYTES("MM\0*")}, {}},
    {"a WebP file", {0, QUARL_BYTES("RIFF")}, {8, QUARL_BYTES("WEBP")}},
    {"a JPEG XL file", {0, QUARL_BYTES("\xFF\x0A")}, {}},
    {"a JPEG XL file", {0, QUARL_BYTES("\0\0\0\x0CJXL \r\n\x87\n")}, {}},
    {"a JPEG 2000 file", {0, QUARL_BYTES("\0\0\0\x0CjP  \r\n\x87\n")}, {}},
    {"an AVIF file", {4, QUARL_BYTES("ftypavif")}, {}},
    {"a HEIF file", {4, QUARL_BYTES("ftypheic")}, {}},
    {"a Photoshop file", {0, QUARL_BYTES("8BPS")}, {}},
    // Pictures whose headers are text, with binary data after them: not
    // to be called text files.
    {"a FITS file", {0, QUARL_BYTES("SIMPLE  =")}, {}},
    {"a Radiance HDR file", {0, QUARL_BYTES("#?RADIANCE")}, {}},
    {"a Radiance HDR file", {0, QUARL_BYTES("#?RGBE")}, {}},
    {"a GIMP XCF file", {0, QUARL_BYTES("gimp xcf ")}, {}},
    {"a PDF file", {0, QUARL_BYTES("%PDF-")}, {}},
    {"a PostScript file", {0, QUARL_BYTES("%!PS")}, {}},
    {"a ZIP archive", {0, QUARL_BYTES("PK\3\4")}, {}},
    {"a gzip-compressed file", {0, QUARL_BYTES("\x1F\x8B")}, {}},
    {"a bzip2-compressed file", {0, QUARL_BYTES("BZh")}, {}},
    {"an xz-compressed file",
     {0, QUARL_BYTES("\xFD"
                     "7zXZ\0")},
     {}},
    {"a Zstandard-compressed file", {0, QUARL_BYTES("\x28\xB5\x2F\xFD")}, {}},
};

#undef QUARL_BYTES

bool Holds(const unsigned char* head, size_t size, const Part& part) {
    return part.Size == 0 ||
           (size >= part.Offset + part.Size && std::memcmp(head + part.Offset, part.Bytes, part.Size) == 0);
}

// Printable ASCII, the usual white space and well-formed UTF-8; a
// sequence cut by the end of a full sample counts, as the file goes on.
bool IsText(const unsigned char* head, size_t size) {
    if (size == 0) return false;
    for (size_t i = 0; i < size;) {
        const unsigned char c = head[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        size_t more;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if (i + k == size) return size >= SignatureBytes;
            if ((head[i + k] & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace

std::string FormatOfSignature(const unsigned char* head, size_t size) {
    for (const Signature& s : Signatures)
        if (Holds(head, size, s.First) && Holds(head, size, s.Second)) return s.What;
    if (IsText(head, size)) return "a text file";
    return "";
}

// The page reads the same formats, through the same readers.
std::string NotReadMessage(const std::string& format) {
    return format + "; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP";
}

}  // namespace quarl::tool
