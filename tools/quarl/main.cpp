// quarl: converts GEM IMG files to and from PNG and netpbm through the
// QUARL.flt filter, which it loads at run time like any graphics host.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tools/quarl/commands.h"
#include "tools/quarl/run_control.h"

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

struct Command {
    const char* Name;
    CommandFn Run;
    HelpFn Help;
};

constexpr Command Commands[] = {
    {"convert", RunConvert, PrintConvertHelp},
    {"info", RunInfo, PrintInfoHelp},
    {"draw", RunDraw, PrintDrawHelp},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands)
        if (name == c.Name) return &c;
    return nullptr;
}

// The command's help, or the program's for "" and names of no command.
void PrintHelp(std::FILE* out, const std::string& command) {
    if (const Command* c = FindCommand(command)) c->Help(out);
    else std::fputs(ProgramHelp, out);
}

}  // namespace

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

namespace {

// The command line: global options anywhere, the first word that is not
// an option names the command, the rest goes to it.
int Main(int argc, char** argv) {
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
        if (!topic.empty() && FindCommand(topic) == nullptr) return UsageError("", "no command " + topic);
        PrintHelp(stdout, topic);
        return ExitOk;
    }
    if (help) {
        PrintHelp(stdout, command);
        return ExitOk;
    }
    if (command.empty()) return UsageError("", "no command given");
    const Command* c = FindCommand(command);
    if (c == nullptr) return UsageError("", "no command " + command);
    try {
        return c->Run(context, args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quarl: out of memory\n");
        return ExitFailed;
    }
}

}  // namespace

}  // namespace quarl::tool

int main(int argc, char** argv) { return quarl::tool::Main(argc, argv); }
