// The readers of formats/formats.h for a build without their libraries
// (BMP, read by our own code, is in every build): each refuses with one line.
#include "tools/imageio/formats/formats.h"

namespace quarl::imageio {

namespace {

// Returns the false that Fail returns, so a reader can end with this one call. The failure it
// leaves has code 0 and is not marked as cancelled, so it counts as a real failure and not as a
// stop on request.
bool NotHere(const char* format, Failure& failure) {
    return Fail(failure, std::string(format) + " files are not read in this build");
}

}  // namespace

// Only the failure is written: the picture stays as the caller had it, and the path is never
// opened, so a missing file gets this same message.
bool ReadJpeg(const std::string&, Progress&, Picture&, Failure& failure, const ReadOptions&) {
    return NotHere("JPEG", failure);
}
bool ReadGif(const std::string&, Progress&, Picture&, Failure& failure, const ReadOptions&) {
    return NotHere("GIF", failure);
}
bool ReadTiff(const std::string&, Progress&, Picture&, Failure& failure, const ReadOptions&) {
    return NotHere("TIFF", failure);
}
bool ReadWebp(const std::string&, Progress&, Picture&, Failure& failure, const ReadOptions&) {
    return NotHere("WebP", failure);
}

// The reader pointer is left as it came in, possibly null, so a caller must test the result before
// asking for rows.
bool OpenJpegRows(const std::string&, const std::string&, Progress&, std::unique_ptr<RowReader>&, Failure& failure,
                  const ReadOptions&) {
    return NotHere("JPEG", failure);
}
bool OpenGifRows(const std::string&, const std::string&, Progress&, std::unique_ptr<RowReader>&, Failure& failure,
                 const ReadOptions&) {
    return NotHere("GIF", failure);
}
bool OpenTiffRows(const std::string&, const std::string&, Progress&, std::unique_ptr<RowReader>&, Failure& failure,
                  const ReadOptions&) {
    return NotHere("TIFF", failure);
}
bool OpenWebpRows(const std::string&, const std::string&, Progress&, std::unique_ptr<RowReader>&, Failure& failure,
                  const ReadOptions&) {
    return NotHere("WebP", failure);
}

}  // namespace quarl::imageio
