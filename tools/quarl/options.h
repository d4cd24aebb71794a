// Command lines in the GNU manner, from tables of options: "--name VALUE",
// "--name=VALUE", "-x VALUE", "-xVALUE", clusters of short flags ("-qj4"),
// and "--" ending the options. "-" alone is an operand (standard input or
// output). Each command lists its own options in a table, so that adding
// one is adding a row.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quarl::tool {

struct Option {
    const char* Long;   // "rect" for --rect; null for a short option alone
    char Short;         // 'o' for -o; 0 for none
    const char* Value;  // the value's name in messages ("L,T,R,B"); null for a flag
    // Takes the value ("" for a flag); false with `error` set (one line,
    // without "quarl: ") refuses the command line.
    std::function<bool(const std::string& value, std::string& error)> Take;
};

// Reads `args` against the options of every table in `tables`, first match
// wins; the other words go to `operands` in order. With `stopAtOperand` the
// first operand and everything after it go to `operands` unread (the
// program's own options before the command's name). False with `error`
// set for an unknown option, a missing or unwanted value, or a refused one.
bool ParseOptions(const std::vector<std::string>& args, std::span<const std::span<const Option>> tables,
                  std::vector<std::string>& operands, std::string& error, bool stopAtOperand = false);

}  // namespace quarl::tool
