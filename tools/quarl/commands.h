// The converter's commands and what they share: the options every command
// takes, usage errors and exit codes. Each command lives in a file of its
// own with its help text (convert.cpp, info.cpp, draw.cpp); main.cpp
// dispatches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace quarl::tool {

// Exit status: 0 success, 1 a file failed, 2 wrong usage, 128 + signal
// after an interrupt.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

struct Context {
    std::string FilterPath;  // empty: the filter beside the program
    bool Quiet = false;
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

// Prints "quarl: message" and the command's usage ("" for the program's
// own) to stderr; returns 2.
int UsageError(const std::string& command, const std::string& message);

// "--size 640,480" style values.
bool ParseInts(const std::string& text, int count, int32_t* values);

}  // namespace quarl::tool
