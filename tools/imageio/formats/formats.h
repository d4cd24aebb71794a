// JPEG, GIF, BMP, TIFF and WebP files, read whole into a picture as the PNG
// reader reads PNG files: JPEG through libjpeg(-turbo), GIF through giflib,
// TIFF through libtiff, WebP through libwebp, BMP by a reader of our own.
//
// Each reader checks the size a header announces against what the file
// can hold before it takes memory for the pixels (the most a compressed
// byte of the format can stand for), and refuses the rest with one line.
// Pictures come back at 24 bits (blue, green, red), 8-bit grey on the grey
// ramp, or, for GIF and indexed BMP files, at 8 bits with their palette.
// What reading changes is said in the picture's Notes: the first of
// several images, an orientation applied (EXIF, TIFF), CMYK converted,
// 16-bit samples reduced, transparency composited over the options'
// background (only where a pixel was not opaque).
#pragma once

#include <memory>
#include <string>

#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/progress.h"
#include "tools/imageio/row_reader.h"

namespace quarl::imageio {

class StreamRowReader;

bool ReadJpeg(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options = {});
bool ReadGif(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options = {});
bool ReadBmp(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options = {});
bool ReadTiff(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options = {});
bool ReadWebp(const std::string& path, Progress& progress, Picture& picture, Failure& failure,
              const ReadOptions& options = {});

// The same pictures as row readers, with the same rows, checks and notes.
// Rows as they decode, a few in memory whatever the picture's size, read
// again from the file for a second pass: baseline and progressive JPEG
// (libjpeg's scanlines), non-interlaced GIF, BMP (rows found by their
// place in the file), TIFF (a strip or a row of tiles at a time). Read
// whole, as by the functions above: a JPEG or TIFF whose orientation turns
// or mirrors it, an interlaced GIF, and WebP, which libwebp decodes into a
// picture of the whole size. `label`: what reading shows on the progress
// bar.
bool OpenJpegRows(const std::string& path, const std::string& label, Progress& progress,
                  std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});
bool OpenGifRows(const std::string& path, const std::string& label, Progress& progress,
                 std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});
bool OpenBmpRows(const std::string& path, const std::string& label, Progress& progress,
                 std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});
bool OpenTiffRows(const std::string& path, const std::string& label, Progress& progress,
                  std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});
bool OpenWebpRows(const std::string& path, const std::string& label, Progress& progress,
                  std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});

// --- what the readers share (formats/common.cpp)

// Whether a picture of `width` x `height` pixels, `bytesPerPixel` each in
// memory, may be read from a file of `fileBytes` bytes when each byte of
// the file stands for at most `pixelsPerByte` pixels (plus `floorPixels`
// that any file may hold, for headers and tables); else the refusal.
bool CheckClaim(uint64_t width, uint64_t height, uint64_t bytesPerPixel, uint64_t fileBytes, uint64_t pixelsPerByte,
                uint64_t floorPixels, Failure& failure);
// The size of the regular file at `path`, or UINT64_MAX when it is no
// regular file (then no check applies).
uint64_t FileBytes(const std::string& path);
// Pixels per kilometre of a density in dots per inch (`perInch`) or per
// centimetre, rounded; a density past what 32 bits hold (from 54546 dpi:
// JPEG's 16-bit densities and TIFF's rationals reach it) is held at
// INT32_MAX, as a PNG's pixels per metre are.
int32_t ResolutionPerKilometre(double density, bool perInch);
// Applies an EXIF/TIFF orientation (1-8) to an 8- or 24-bit picture as
// ImageMagick's -auto-orient does, with a note; 1 and unknown values
// leave it.
void ApplyOrientation(int orientation, Picture& picture);
// The reader of an opened `stream` of a file whose orientation is
// `orientation`: turned or mirrored (2 to 8; the first row out may be the
// file's last column or row) its picture read whole and turned, else the
// stream itself, showing `label` as it reads.
bool HandOnOriented(std::unique_ptr<StreamRowReader> stream, int orientation, const std::string& label,
                    Progress& progress, std::unique_ptr<RowReader>& reader, Failure& failure);
// The orientation an EXIF block (starting with "Exif\0\0") holds, 1 when
// none.
int ExifOrientation(const uint8_t* data, size_t size);
// Red, green, blue, alpha pixels to blue, green, red over `background`;
// true when some pixel was not opaque.
bool CompositeRgbaRow(const uint8_t* rgba, uint8_t* bgr, int32_t width, Colour background);

}  // namespace quarl::imageio
