// quarl: converts GEM IMG files to and from PNG and netpbm through the
// QUARL.flt filter, which it loads at run time like any graphics host.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/quarl/commands.h"
#include "tools/quarl/output.h"

namespace quarl::tool {

namespace {

const char* const ProgramHelp = R"(quarl - convert GEM IMG bitmaps through the QUARL.flt filter

Usage:
  quarl convert IN OUT [options]          one file; formats by extension
  quarl convert IN... --to FORMAT [-o DIR] many files
  quarl info [--json] FILE.img...          what the filter sees in IMG files
  quarl draw PICTURE OUT [--size W,H]      draw a test picture
  quarl help [COMMAND]                     this text, or a command's

Formats: .img (GEM IMG, through the filter), .png, and binary netpbm
.pbm .pgm .ppm .pnm.

Options for every command:
  --filter PATH   load this filter instead of QUARL.flt beside quarl
  -q, --quiet     no progress bar
  -h, --help      help for the command

Exit status: 0 success, 1 a file failed, 2 wrong usage, 130 after Ctrl-C.
)";

const char* const ConvertHelp = R"(Usage:
  quarl convert IN OUT [options]
  quarl convert IN... --to img|png|pnm [-o DIR] [options]

Converts between GEM IMG (.img), PNG (.png) and binary netpbm (.pbm .pgm
.ppm .pnm), chosen by the file extensions. IMG files are read and written
by the filter. With --to, every IN is converted to a file of the same name
with the new extension, beside it or in DIR; --to pnm picks .pbm, .pgm or
.ppm by content.

IMG to PNG: 1, 4 and 8 bits per pixel give indexed PNGs of that depth with
the filter's palette, 24 bits an RGB PNG. IMG to netpbm: 1 bit to PBM,
8-bit grey to PGM, everything else to PPM.

To IMG: indexed pictures with up to 2 colours (black and white) become
1 bit, up to 16 colours 4 bits, else 8 bits, keeping their palette; grey
pictures 8 bits (1-bit grey and PBM 1 bit); RGB 24 bits. 16-bit samples are
reduced to 8 and alpha is dropped. IMG files carry only a few fixed
palettes: a palette none of them matches is refused, and --depth 24 writes
such a picture as true colour instead.

Options:
  --rect L,T,R,B   import only this rectangle of an IMG file (inclusive
                   pixel coordinates, origin top left)
  --size W,H       import an IMG file resampled to W x H (nearest neighbour)
  --depth 24       write true colour whatever the input
  --to FORMAT      img, png or pnm: convert many files
  -o, --output-dir DIR   where --to puts its files (default: beside each IN)
  --filter PATH    load this filter instead of QUARL.flt beside quarl
  -q, --quiet      no progress bar

The output is written to a temporary file beside the target and renamed
over it only when the conversion succeeded: a failed or cancelled (Ctrl-C)
conversion leaves the target as it was.
)";

const char* const InfoHelp = R"(Usage:
  quarl info [--json] FILE.img...

Shows, for each IMG file, what the filter's open reports (width, height,
bits per pixel, palette, compression type) together with the header words
it stores (planes, header length, colour mode) and the file size. --json
prints one JSON array with an object per file; a file that cannot be
opened gets an "error" object instead.

Options:
  --json           machine-readable output
  --filter PATH    load this filter instead of QUARL.flt beside quarl
)";

const char* const DrawHelp = R"(Usage:
  quarl draw PICTURE OUT [--size W,H]

Draws a test picture and writes it to OUT (.img through the filter, .png,
or netpbm). Pictures:
)";

}  // namespace

const char* HelpText(const std::string& command) {
    if (command == "convert") return ConvertHelp;
    if (command == "info") return InfoHelp;
    if (command == "draw") return DrawHelp;
    return ProgramHelp;
}

void PrintHelp(std::FILE* out, const std::string& command);

int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "quarl: %s\n\n", message.c_str());
    PrintHelp(stderr, command);
    return ExitUsage;
}

bool ParseInts(const std::string& text, int count, int32_t* values) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
        values[i] = int32_t(v);
        p = end;
        if (i + 1 < count) {
            if (*p != ',' && *p != 'x' && *p != 'X') return false;
            ++p;
        }
    }
    return *p == '\0';
}

const FilterLibrary* Context::Filter() {
    if (!tried_) {
        tried_ = true;
        const std::string path = FilterPath.empty() ? ExecutableDirectory() + FilterFileName() : FilterPath;
        std::string error;
        if (!LoadFilter(library_, path, &error)) {
            std::fprintf(stderr, "quarl: cannot load the filter %s: %s\n", path.c_str(), error.c_str());
            return nullptr;
        }
    }
    return library_.Entry != nullptr ? &library_ : nullptr;
}

}  // namespace quarl::tool

namespace quarl::tool {
void PrintPictureKinds(std::FILE* out);
void PrintHelp(std::FILE* out, const std::string& command) {
    std::fputs(HelpText(command), out);
    if (command == "draw") PrintPictureKinds(out);
}
}  // namespace quarl::tool

int main(int argc, char** argv) {
    using namespace quarl::tool;
    InstallInterruptHandler();
    Context context;
    std::string command;
    std::vector<std::string> args;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--filter") {
            if (i + 1 >= argc) return UsageError(command, "--filter needs a path");
            context.FilterPath = argv[++i];
        } else if (a.rfind("--filter=", 0) == 0) {
            context.FilterPath = a.substr(9);
        } else if (a == "-q" || a == "--quiet") {
            context.Quiet = true;
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--version" && command.empty()) {
            std::printf("quarl 0.1.0\n");
            return ExitOk;
        } else if (command.empty() && !(a.size() > 1 && a[0] == '-')) {
            command = a;
        } else {
            args.push_back(a);
        }
    }
    if (command == "help") {
        const std::string topic = args.empty() ? "" : args[0];
        if (!topic.empty() && topic != "convert" && topic != "info" && topic != "draw")
            return UsageError("", "no command " + topic);
        PrintHelp(stdout, topic);
        return ExitOk;
    }
    if (help) {
        PrintHelp(stdout, command == "convert" || command == "info" || command == "draw" ? command : "");
        return ExitOk;
    }
    if (command.empty()) return UsageError("", "no command given");
    try {
        if (command == "convert") return RunConvert(context, args);
        if (command == "info") return RunInfo(context, args);
        if (command == "draw") return RunDraw(context, args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quarl: out of memory\n");
        return ExitFailed;
    }
    return UsageError("", "no command " + command);
}
