// Replays the converter fuzz targets' seeds and kept crash inputs through
// the converter's command line (fuzz/converter_run.h) in the normal test
// run: each must end with an exit status of 0, 1 or 2, leave a file only
// when it succeeded and nothing temporary behind, and pass the sanitizers
// in the sanitizer build.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/converter_run.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every input of a target: its seeds and its kept crash inputs.
void ReplayAll(const std::string& target, const std::function<void(const uint8_t*, size_t)>& run) {
    // A conversion that asks for far more memory than its input justifies
    // fails here instead of taking the machine's (the sanitizers have
    // their own limits).
    if (!Sanitized) {
        const rlimit cap{rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &cap);
    }
    size_t replayed = 0;
    for (const char* folder : {"fuzz/corpus/", "fuzz/crashes/"}) {
        const fs::path dir = fs::path(QUARL_SOURCE_DIR) / (folder + target);
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            SCOPED_TRACE(entry.path().string());
            const auto bytes = ReadAll(entry.path());
            run(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no inputs for " << target;
}

TEST(ConverterFuzzReplay, PngInputs) {
    ReplayAll("convert_png", [](const uint8_t* d, size_t n) { quarl::fuzz::FuzzConversion(d, n, "in.png"); });
}

TEST(ConverterFuzzReplay, NetpbmInputs) {
    ReplayAll("convert_pnm", [](const uint8_t* d, size_t n) { quarl::fuzz::FuzzConversion(d, n, "in.pnm"); });
}

TEST(ConverterFuzzReplay, ImgInputs) {
    ReplayAll("convert_img", [](const uint8_t* d, size_t n) { quarl::fuzz::FuzzConversion(d, n, "in.img"); });
}

TEST(ConverterFuzzReplay, PictureInputs) {
    for (const char* format : {"jpeg", "gif", "bmp", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        const std::string input = std::string("in.") + format;
        ReplayAll(std::string("convert_") + format,
                  [&](const uint8_t* d, size_t n) { quarl::fuzz::FuzzConversion(d, n, input); });
    }
}

TEST(ConverterFuzzReplay, DrawSizes) {
    ReplayAll("draw", [](const uint8_t* d, size_t n) { quarl::fuzz::FuzzDraw(d, n); });
}

}  // namespace
