// Whether transparency changes any pixel (alpha_scan.h).
#include "tools/quarl/alpha_scan.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/imageio/lazy/lazy.h"
#include "tools/imageio/netpbm.h"

namespace quarl::tool {

namespace {

// Answers whether any pixel of a picture is less than fully opaque, by two routes. For PNG, libpng
// expands each row to RGBA and the scan stops at the first alpha byte below 255; a libpng error is
// copied into a struct on the caller's stack and jumps back to the scan, which returns -1. For
// PAM, the same file is read twice over different backgrounds and the rows are compared. Both set
// the result to true first, so it stays true on failure.
struct PngScan {
    char Message[200] = "";
};

extern "C" void OnScanError(png_structp png, png_const_charp message) {
    auto* scan = static_cast<PngScan*>(png_get_error_ptr(png));
    std::snprintf(scan->Message, sizeof scan->Message, "%s", message);
    // libpng requires its error handler not to return; this lands at the setjmp in ScanPng, which
    // then returns -1.
    png_longjmp(png, 1);
}

extern "C" void OnScanWarning(png_structp, png_const_charp) {}

// The scan itself, with nothing to destroy on the way out of a longjmp but
// what the caller owns: 1 translucent, 0 opaque, -1 failed.
int ScanPng(png_structp png, png_infop info, std::FILE* file, std::vector<png_byte>* row) {
    if (setjmp(png_jmpbuf(png))) return -1;
    png_init_io(png, file);
    png_read_info(png, info);
    // Every pixel as red, green, blue, alpha at 8 bits.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte only where the picture has none, so every pixel is four bytes
    // wide.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must come before png_read_update_info; gives 7 passes for an interlaced picture, otherwise
    // 1.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Checked before reading, since png_read_row writes this many bytes into a buffer of width *
    // 4.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) return -1;
    row->assign(size_t(width) * 4, 0xFF);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            // An interlaced pass writes only its own pixels: the rest stay
            // opaque.
            std::memset(row->data(), 0xFF, row->size());
            png_read_row(png, row->data(), nullptr);
            // Alpha is the fourth byte of each pixel: a width of 2 gives 8 bytes, with alpha at 3
            // and 7.
            for (size_t x = 3; x < row->size(); x += 4)
                if ((*row)[x] != 0xFF) return 1;
        }
    }
    return 0;
}

}  // namespace

bool PngHasTranslucentPixel(const std::string& path, bool& translucent, imageio::Failure& failure) {
    translucent = true;
    if (!imageio::lazy::Load(imageio::lazy::Library::Png, "read the PNG", failure)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return imageio::Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    PngScan scan;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &scan, OnScanError, OnScanWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row;
    const int result = info != nullptr ? ScanPng(png, info, file, &row) : -1;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    // The message is empty when the row size check failed, so the suffix is left out.
    if (result < 0)
        return imageio::Fail(failure, std::string("cannot read the PNG's rows") +
                                          (scan.Message[0] ? std::string(": ") + scan.Message : std::string()));
    translucent = result == 1;
    return true;
}

bool PamHasTranslucentPixel(const std::string& path, bool& translucent, imageio::Failure& failure) {
    // The rows composited over black and over white are the same exactly
    // where every pixel is opaque.
    translucent = true;
    imageio::PnmReader overWhite, overBlack;
    imageio::ReadOptions black;
    black.Background = imageio::Black;
    if (!overWhite.Open(path, failure) || !overBlack.Open(path, failure, black)) return false;
    const Picture& d = overWhite.Description();
    if (overBlack.Description().BitsPerPixel != d.BitsPerPixel) return imageio::Fail(failure, "unexpected PAM layout");
    std::vector<uint8_t> a(size_t(d.Stride()), 0), b(size_t(d.Stride()), 0);
    // Only pixel bytes are compared, not stride padding: 3 pixels of 24 bits give (72 + 7) / 8 =
    // 9.
    const size_t bytes = size_t((int64_t(d.Width) * d.BitsPerPixel + 7) / 8);
    for (int32_t top = 0; top < d.Height; ++top) {
        if (!overWhite.ReadRow(top, a.data(), failure) || !overBlack.ReadRow(top, b.data(), failure)) return false;
        // One differing row settles it, and translucent is still true from the start.
        if (std::memcmp(a.data(), b.data(), bytes) != 0) return true;
    }
    translucent = false;
    return true;
}

}  // namespace quarl::tool
