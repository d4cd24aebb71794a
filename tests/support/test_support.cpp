#include "tests/support/test_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace quarl::test {

std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    size_t i = 0;
    auto hexValue = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c)) && i + 1 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            const uint8_t b = uint8_t(hexValue(c) * 16 + hexValue(text[i + 1]));
            i += 2;
            size_t repeat = 1;
            if (i < text.size() && text[i] == 'x') {
                ++i;
                size_t n = 0;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    n = n * 10 + size_t(text[i++] - '0');
                repeat = n;
            }
            out.insert(out.end(), repeat, b);
        } else if (c == ' ' || c == ',' || c == '\n' || c == '\t' || c == '|') {
            ++i;
        } else {
            std::fprintf(stderr, "bad hex fixture near \"%.*s\"\n", int(text.size() - i), text.data() + i);
            std::abort();
        }
    }
    return out;
}

std::string HexString(std::span<const uint8_t> bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::string_view dataHex) {
    const auto data = Hex(dataHex);
    return ImgFile(words, std::span<const uint8_t>(data));
}

const FilterLibrary& BuiltFilter() { return BuiltFilterOrExit(); }

::testing::AssertionResult NoViolations(const Host& host) {
    if (host.Violations.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& v : host.Violations) failure << v << "; ";
    return failure;
}

}  // namespace quarl::test
