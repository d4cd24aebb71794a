// The converter's commands and what they share: the options every command
// takes, usage errors and exit codes. Each command lives in a file of its
// own with its help text (convert.cpp, info.cpp, draw.cpp); main.cpp
// dispatches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/quarl/options.h"

namespace quarl::tool {

// Exit status: 0 success, 1 a file failed, 2 wrong usage, 128 + signal
// after an interrupt.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The most conversions -j runs at a time.
constexpr int MaxJobs = 256;

struct Context {
    std::string FilterPath;  // empty: the filter beside the program
    bool Quiet = false;
    bool Help = false;     // -h, --help: the command's help instead of a run
    bool Version = false;  // --version
    int Jobs = 0;          // -j N: conversions at a time; 0: one per core
    bool Force = false;    // -f, --force (convert, draw): replace read-only outputs
    // The filter, loaded on first use; null with a message on failure.
    const FilterLibrary* Filter();

private:
    FilterLibrary library_;
    bool tried_ = false;
};

using CommandFn = int (*)(Context& context, const std::vector<std::string>& args);
using HelpFn = void (*)(std::FILE* out);

int RunConvert(Context& context, const std::vector<std::string>& args);
void PrintConvertHelp(std::FILE* out);
int RunInfo(Context& context, const std::vector<std::string>& args);
void PrintInfoHelp(std::FILE* out);
int RunDraw(Context& context, const std::vector<std::string>& args);
void PrintDrawHelp(std::FILE* out);

// Prints "quarl: message" and where the command's help is ("" for the
// program's own) to stderr; returns 2.
int UsageError(const std::string& command, const std::string& message);

// The command's help ("" or a name of no command: the program's) to `out`.
void PrintHelp(std::FILE* out, const std::string& command);

// The options every command takes, wherever they stand: --filter, -q,
// -h, -j, --version.
std::vector<Option> GlobalOptions(Context& context);

// Reads a command's arguments against its own options and the global
// ones. Returns -1 to go on with `operands`, else the exit status: 2 after
// a usage error, 0 after the help that -h asked for.
int ParseCommand(Context& context, const std::string& command, const std::vector<std::string>& args,
                 std::span<const Option> own, std::vector<std::string>& operands);

// "--size 640,480" style values.
bool ParseInts(const std::string& text, int count, int32_t* values);

}  // namespace quarl::tool
