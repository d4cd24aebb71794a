// The converter's commands and what they share.
#pragma once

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

int RunConvert(Context& context, const std::vector<std::string>& args);
int RunInfo(Context& context, const std::vector<std::string>& args);
int RunDraw(Context& context, const std::vector<std::string>& args);

// Prints "quarl: message" and the command's usage to stderr; returns 2.
int UsageError(const std::string& command, const std::string& message);
// The help text of a command ("" for the program's own).
const char* HelpText(const std::string& command);

// "--size 640,480" style values.
bool ParseInts(const std::string& text, int count, int32_t* values);

}  // namespace quarl::tool
