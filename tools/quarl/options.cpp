/*
 * Turns the words of a command line into calls of the options' Take functions and a list of
 * operands. ParseOptions walks the words once from left to right, looks each option up in the
 * tables in their order, and stops at the first error. Options before that error have already
 * taken effect, and operands are appended to whatever the caller's vector holds.
 */
#include "tools/quarl/options.h"

namespace quarl::tool {

namespace {

// Names must match in full; an abbreviation such as --qui for --quiet is not found.
const Option* FindLong(std::span<const std::span<const Option>> tables, const std::string& name) {
    for (std::span<const Option> table : tables)
        for (const Option& o : table)
            if (o.Long != nullptr && name == o.Long) return &o;
    return nullptr;
}

const Option* FindShort(std::span<const std::span<const Option>> tables, char name) {
    for (std::span<const Option> table : tables)
        for (const Option& o : table)
            if (o.Short != 0 && o.Short == name) return &o;
    return nullptr;
}

std::string NameOf(const Option& o) {
    return o.Long != nullptr ? std::string("--") + o.Long : std::string("-") + o.Short;
}

bool Take(const Option& o, const std::string& value, std::string& error) {
    if (o.Take(value, error)) return true;
    // A Take function that refuses a value without saying why gets this general message; its own
    // text is kept otherwise.
    if (error.empty()) error = NameOf(o) + " " + value + ": not a valid value";
    return false;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, std::span<const std::span<const Option>> tables,
                  std::vector<std::string>& operands, std::string& error, bool stopAtOperand) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            operands.insert(operands.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            return true;
        }
        // A lone "-" and an empty word are both shorter than two characters and so count as
        // operands.
        if (a.size() < 2 || a[0] != '-') {
            if (stopAtOperand) {
                // Copies from this word on, so a later "--" stays in place for the command's own
                // parse.
                operands.insert(operands.end(), args.begin() + std::ptrdiff_t(i), args.end());
                return true;
            }
            operands.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // For "--rect=1,2,3,4" the equals sign is at 6, so the name is the 4 characters from 2
            // and the value starts at 7.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Option* o = FindLong(tables, name);
            if (o == nullptr) {
                error = "unknown option --" + name;
                return false;
            }
            if (o->Value == nullptr) {
                if (eq != std::string::npos) {
                    error = "--" + name + " takes no value";
                    return false;
                }
                if (!Take(*o, "", error)) return false;
                continue;
            }
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, even with a leading dash, so "-"
                // can be a value; `++i` keeps it from being read again as an option or operand.
                value = args[++i];
            } else {
                error = "--" + name + " needs " + o->Value;
                return false;
            }
            if (!Take(*o, value, error)) return false;
            continue;
        }
        // Short options: flags may be clustered; one with a value takes the
        // rest of the word, or the next word.
        for (size_t k = 1; k < a.size(); ++k) {
            const Option* o = FindShort(tables, a[k]);
            if (o == nullptr) {
                error = std::string("unknown option -") + a[k];
                return false;
            }
            if (o->Value == nullptr) {
                if (!Take(*o, "", error)) return false;
                continue;
            }
            std::string value;
            if (k + 1 < a.size()) {
                // In "-qj4", q is a flag and the loop goes on; j then takes "4". An equals sign is
                // not skipped here: "-j=4" passes "=4".
                value = a.substr(k + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = std::string("-") + a[k] + " needs " + o->Value;
                return false;
            }
            if (!Take(*o, value, error)) return false;
            // The value used up the rest of the word, so no more flags are looked for in it.
            break;
        }
    }
    return true;
}

}  // namespace quarl::tool
