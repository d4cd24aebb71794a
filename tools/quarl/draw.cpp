// quarl draw: the converter's own test pictures, written like a conversion.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quarl/commands.h"
#include "tools/quarl/pictures.h"
#include "tools/quarl/run_control.h"
#include "tools/quarl/test_pictures.h"

namespace quarl::tool {

namespace {

const char* const DrawHelp = R"(Usage:
  quarl draw PICTURE OUT [--size W,H]

Draws a test picture and writes it to OUT (.img through the filter, .png,
or netpbm). Pictures:
)";

}  // namespace

void PrintDrawHelp(std::FILE* out) {
    std::fputs(DrawHelp, out);
    for (const PictureKind& k : PictureKinds())
        std::fprintf(out, "  %-10s %2d bits, %dx%d by default: %s\n", k.Name, k.Bits, k.DefaultWidth,
                     k.DefaultHeight, k.About);
}

int RunDraw(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "draw";
    std::vector<std::string> files;
    int32_t wh[2] = {0, 0};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--size") {
            if (i + 1 >= args.size() || !ParseInts(args[i + 1], 2, wh) || wh[0] < 1 || wh[1] < 1)
                return UsageError(cmd, "--size needs W,H (two whole numbers from 1)");
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(cmd, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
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
        if (failure.Cancelled) return CancelledExit();
        ReportFailure(files[1], failure);
        return ExitFailed;
    }
    return ExitOk;
}

}  // namespace quarl::tool
