// quarl draw: the converter's own test pictures, written like a conversion.
#include <cstdio>
#include <string>
#include <vector>

#include "format/img_header.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/pictures.h"
#include "tools/quarl/run_control.h"
#include "tools/quarl/test_pictures.h"

namespace quarl::tool {

namespace {

// Runs the draw command from its arguments to an exit status. RunDraw parses the options, then
// resolves the picture name and the output type, and draws only once both are known, so bad usage
// ends before a pixel is made. PrintDrawHelp prints this text and continues its last heading with
// a line for each entry of PictureKinds(), so the list follows that table.
const char* const DrawHelp = R"(Usage:
  quarl draw PICTURE OUT [--size W,H] [--force]

Draws a test picture and writes it to OUT (.img through the filter, .png,
or netpbm) the way convert writes its outputs. The picture is drawn in
memory: each side from 1 to 65535 pixels, 2^28 (268435456) pixels in all
at most.

Options:
  --size W,H       the picture's size (default: its own, below)
  -f, --force      replace an OUT that has no write permission

Pictures:
)";

// The picture is drawn whole in memory, and its drawing counts pixels in
// 32 bits: the sizes it can draw.
constexpr int64_t MaxDrawnPixels = int64_t(1) << 28;

bool DrawableSize(int32_t w, int32_t h) {
    // The product is taken in 64 bits because two sides within the limit can pass 32: 65535 x
    // 65535 is 4294836225. 16384 x 16384 is exactly 2^28 and passes; 16385 x 16384 does not.
    return w >= 1 && h >= 1 && w <= MaxImgSide && h <= MaxImgSide && int64_t(w) * h <= MaxDrawnPixels;
}

}  // namespace

void PrintDrawHelp(std::FILE* out) {
    std::fputs(DrawHelp, out);
    for (const PictureKind& k : PictureKinds()) {
        const std::string depth = std::to_string(k.Bits) + (k.Bits == 1 ? " bit," : " bits,");
        std::fprintf(out, "  %-10s %-8s %dx%d by default: %s\n", k.Name, depth.c_str(), k.DefaultWidth, k.DefaultHeight,
                     k.About);
    }
}

int RunDraw(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "draw";
    // Stays 0,0 without --size; DrawableSize refuses 0, so no accepted size looks the same.
    int32_t wh[2] = {0, 0};
    const Option own[] = {
        {"size", 0, "W,H",
         [&wh](const std::string& v, std::string& error) {
             if (!ParseInts(v, 2, wh) || !DrawableSize(wh[0], wh[1])) {
                 error = "--size " + v + ": give W,H, each from 1 to 65535 and at most " +
                         std::to_string(MaxDrawnPixels) + " pixels in all";
                 return false;
             }
             return true;
         }},
        {"force", 'f', nullptr, [&context](const std::string&, std::string&) { return context.Force = true; }},
    };
    std::vector<std::string> files;
    // A negative status means carry on; 0 or above is the exit status to return at once.
    if (const int status = ParseCommand(context, cmd, args, own, files); status >= 0) return status;
    if (files.size() != 2) return UsageError(cmd, "draw needs PICTURE and OUT");
    const PictureKind* kind = FindPictureKind(files[0]);
    if (kind == nullptr) return UsageError(cmd, "no picture " + files[0]);
    const FileKind outKind = KindOfPath(files[1]);
    if (outKind == FileKind::Unknown) return UsageError(cmd, files[1] + ": unknown output type");
    Picture picture;
    DrawPicture(*kind, wh[0], wh[1], picture);
    ProgressBar progress(!context.Quiet);
    Failure failure;
    if (!WritePicture(context, picture, ColourChoice{}, files[1], outKind, progress, failure)) {
        // Tested first, so a cancelled run is not also reported as a failed write.
        if (failure.Cancelled) return CancelledExit();
        ReportFailure(files[1], failure);
        return ExitFailed;
    }
    return ExitOk;
}

}  // namespace quarl::tool
