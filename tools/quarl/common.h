// What the converter's parts share: the picture and failure types of
// tools/imageio, failures the filter reported, file kinds and paths.
#pragma once

#include <cstdint>
#include <string>

#include "tools/imageio/failure.h"
#include "tools/imageio/netpbm.h"
#include "tools/imageio/picture.h"

namespace quarl::tool {

using imageio::Cancelled;
using imageio::Fail;
using imageio::Failure;

// A failure the filter reported with `filterCode` (ErrAborted: cancelled).
bool Fail(Failure& failure, std::string message, int32_t filterCode);

// One line for people: "FILE: message: description (ErrName 26486)", then
// "; " and the failure's aftermath if it has one.
std::string DescribeFailure(const std::string& file, const Failure& failure);
// That line on stderr, after "quarl: ".
void ReportFailure(const std::string& file, const Failure& failure);

// Jpeg to Webp: inputs only, found by content (tools/imageio/formats).
enum class FileKind { Unknown, Img, Png, Pnm, Pbm, Pgm, Ppm, Jpeg, Gif, Bmp, Tiff, Webp };
inline bool IsPictureInput(FileKind kind) {
    return kind == FileKind::Jpeg || kind == FileKind::Gif || kind == FileKind::Bmp || kind == FileKind::Tiff ||
           kind == FileKind::Webp;
}
// By extension, ignoring case.
FileKind KindOfPath(const std::string& path);
// "img", "png", "pnm" for --to; Unknown otherwise.
FileKind KindOfName(const std::string& name);
const char* ExtensionOf(FileKind kind);  // ".img", ...
inline bool IsNetpbm(FileKind kind) {
    return kind == FileKind::Pnm || kind == FileKind::Pbm || kind == FileKind::Pgm || kind == FileKind::Ppm;
}
// The netpbm form of a netpbm kind (None for the others), and back.
imageio::NetpbmForm NetpbmFormOf(FileKind kind);
FileKind KindOf(imageio::NetpbmForm form);

std::string BaseName(const std::string& path);  // "dir/a.png" -> "a.png"
std::string DirName(const std::string& path);   // "dir/a.png" -> "dir", "a.png" -> "."
std::string StemOf(const std::string& path);    // "dir/a.png" -> "a"

// A new temporary file in $TMPDIR (else /tmp) that has no name, so that
// nothing is left behind whatever happens: its descriptor, or -1 with
// `failure` saying what it was for.
int NamelessTemporaryFile(const std::string& purpose, Failure& failure);

// The size of the file at `path`, or -1.
int64_t FileSizeOf(const std::string& path);

}  // namespace quarl::tool
