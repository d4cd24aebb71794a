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
#include "tools/quarl/filter_path.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

// PrintHelp writes this when no command is named. It is plain text kept by hand, so a new command
// or program option has to be added here as well as in its table.
const char* const ProgramHelp = R"(quarl - convert GEM IMG bitmaps through the QUARL.flt filter

Usage:
  quarl convert IN OUT [options]          one file; IN's format by content
  quarl convert IN... --to FORMAT [-o DIR] many files, -j N at a time
  quarl info [--json] FILE...              what the filter sees in IMG files,
                                           convert in any other picture
  quarl draw PICTURE OUT [--size W,H]      draw a test picture
  quarl help [COMMAND]                     this text, or a command's

Formats: .img (GEM IMG, through the filter), .png, and binary netpbm
.pbm .pgm .ppm .pnm, read and written; JPEG, GIF, BMP, TIFF and WebP
read; - is standard input or output.

Options for every command (before or after its name):
  --filter PATH   load this filter instead of QUARL.flt beside quarl (or in
                  ../lib/quarl/ from it); the environment variable
                  QUARL_FILTER names one too, and --filter wins
  -q, --quiet     no progress bar
  -j, --jobs N    convert up to N files at a time (default: one per core)
  -h, --help      help for the command
  --version       the program's version

Long options take their value as --name VALUE or --name=VALUE, short
ones as -x VALUE or -xVALUE; flags cluster (-qj4); -- ends the options;
- as a file name is standard input or output.

Exit status: 0 success, 1 a file failed, 2 wrong usage, 130 after Ctrl-C.
)";

struct Command {
    const char* Name;
    CommandFn Run;
    HelpFn Help;
};

// FindCommand searches this table for running a command, for its help and for the hint after a
// usage error. The word "help" has no row because Run handles it before the lookup. The messages
// in Run that list the commands are written out separately and don't follow the table.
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

}  // namespace

// The command's help, or the program's for "" and names of no command.
void PrintHelp(std::FILE* out, const std::string& command) {
    if (const Command* c = FindCommand(command))
        c->Help(out);
    else
        std::fputs(ProgramHelp, out);
}

// Returns the exit status as well as printing, so a caller can refuse a command line in one return
// statement. An empty or unknown command gets the general hint.
int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "quarl: %s\n", message.c_str());
    if (FindCommand(command) != nullptr)
        std::fprintf(stderr, "Try 'quarl help %s'.\n", command.c_str());
    else
        std::fputs("Try 'quarl help'.\n", stderr);
    return ExitUsage;
}

// The rows write straight into `context` through captured references, so it must outlive the
// returned table. Run uses the table for words before the command's name and ParseCommand for
// those after it; both fill the same context, so with "quarl -j2 convert -j4" the later 4 stands.
std::vector<Option> GlobalOptions(Context& context) {
    return {
        {"filter", 0, "a path",
         [&context](const std::string& v, std::string&) {
             context.FilterPath = v;
             // An empty path is refused without setting `error`, which leaves the wording to the
             // general message in options.cpp.
             return !v.empty();
         }},
        {"quiet", 'q', nullptr, [&context](const std::string&, std::string&) { return context.Quiet = true; }},
        {"help", 'h', nullptr, [&context](const std::string&, std::string&) { return context.Help = true; }},
        {"version", 0, nullptr, [&context](const std::string&, std::string&) { return context.Version = true; }},
        {"jobs", 'j', "a number of jobs",
         [&context](const std::string& v, std::string& error) {
             int32_t n = 0;
             // ParseInts with a count of 1 already refuses "4,2" and "4k", because text is left
             // over after the number; the range test then refuses 0 and negative numbers.
             if (!ParseInts(v, 1, &n) || n < 1 || n > MaxJobs) {
                 error = "-j " + v + ": give a number of jobs from 1 to " + std::to_string(MaxJobs);
                 return false;
             }
             context.Jobs = n;
             return true;
         }},
    };
}

// Returns -1 when the command should go on, otherwise the exit status it should return at once.
// The command's own table comes first, so its row wins over a program option of the same name.
int ParseCommand(Context& context, const std::string& command, const std::vector<std::string>& args,
                 std::span<const Option> own, std::vector<std::string>& operands) {
    const std::vector<Option> global = GlobalOptions(context);
    const std::span<const Option> tables[] = {own, global};
    std::string error;
    if (!ParseOptions(args, tables, operands, error)) return UsageError(command, error);
    // Help may have been set before the command's name too, so "quarl -h convert" ends here like
    // "quarl convert -h". A wrong option beside it is still a usage error, since parsing comes
    // first.
    if (context.Help) {
        PrintHelp(stdout, command);
        return ExitOk;
    }
    return -1;
}

// Reads exactly `count` decimal numbers separated by a comma or an x: with a count of 2, "640x480"
// gives 640 and 480, while "640" and "1,2,3" are refused. On false, the leading entries of
// `values` may already be overwritten.
bool ParseInts(const std::string& text, int count, int32_t* values) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        // strtol sets errno on overflow but doesn't clear it on success, so an old error would
        // otherwise refuse a good number.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // `end == p` means no digits were found. The limits matter where long is wider than 32
        // bits: 3000000000 parses there but doesn't fit int32_t.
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

// Finds and loads the filter on the first call only, so commands that never ask for it don't need
// one. The pointer leads into this context and is good only as long as the context lives.
const FilterLibrary* Context::Filter() {
    if (!tried_) {
        // Set before the attempt, so a failure is reported once and later calls don't search
        // again; they go by the library's entry point alone.
        tried_ = true;
        std::string error;
        const std::string path = FindFilter(FilterPath, error);
        if (path.empty()) {
            std::fprintf(stderr, "quarl: %s\n", error.c_str());
            return nullptr;
        }
        if (!LoadFilter(library_, path, &error)) {
            std::fprintf(stderr, "quarl: cannot load the filter %s: %s\n", path.c_str(), error.c_str());
            return nullptr;
        }
    }
    return library_.Entry != nullptr ? &library_ : nullptr;
}

namespace {

// Standard output's data went out, or its failure is reported: a command
// whose output was lost did not succeed. (A command that failed has said
// why, a failed copy of a conversion to standard output among them.)
int FlushStandardOutput(int status) {
    // Buffered output may meet a full disk or a closed pipe only at this flush, while ferror
    // remembers a write that failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    if (status != ExitOk) return status;
    std::fprintf(stderr, "quarl: cannot write standard output: %s\n", std::strerror(errno));
    return ExitFailed;
}

// The command line: the program's options, the command's name, then the
// command's arguments, where the program's options may stand too.
int Run(int argc, char** argv) {
    // Comes first so that an interrupt during any later step is recorded by the handler.
    InstallInterruptHandler();
    Context context;
    const std::vector<Option> global = GlobalOptions(context);
    const std::span<const Option> tables[] = {global};
    std::vector<std::string> words;
    std::string error;
    // The final `true` stops at the command's name and leaves the rest unread, because the
    // command's own options aren't known here: "-q convert a.img -o b" sets Quiet and leaves
    // "convert a.img -o b" in `words`.
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), tables, words, error, true))
        return UsageError("", error);
    const std::string command = words.empty() ? "" : words[0];
    const std::vector<std::string> args(words.begin() + (words.empty() ? 0 : 1), words.end());
    if (context.Version && command.empty()) {
        std::printf("quarl 0.1.0\n");
        return ExitOk;
    }
    if (command == "help") {
        const std::string topic = args.empty() ? "" : args[0];
        if (args.size() > 1) return UsageError("", "help takes one command name");
        // Checked here because PrintHelp would quietly show the program's help for an unknown
        // name.
        if (!topic.empty() && FindCommand(topic) == nullptr) return UsageError("", "no command " + topic);
        PrintHelp(stdout, topic);
        return ExitOk;
    }
    if (command.empty()) {
        if (context.Help) {
            PrintHelp(stdout, "");
            return ExitOk;
        }
        return UsageError("", "no command given (convert, info, draw or help)");
    }
    const Command* c = FindCommand(command);
    if (c == nullptr) return UsageError("", "no command " + command + " (convert, info, draw or help)");
    try {
        return c->Run(context, args);
    } catch (const std::bad_alloc&) {
        // Running out of memory inside a command becomes an ordinary failure with exit status 1,
        // and unwinding to this point runs the destructors of the command's objects.
        std::fprintf(stderr, "quarl: out of memory\n");
        return ExitFailed;
    }
}

// Each status that Run returns passes through the flush, help and version text included.
int Main(int argc, char** argv) { return FlushStandardOutput(Run(argc, argv)); }

}  // namespace

}  // namespace quarl::tool

int main(int argc, char** argv) { return quarl::tool::Main(argc, argv); }
