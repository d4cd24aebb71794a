// Replays the fuzz targets' seed and crash inputs in the normal test run, so
// every configuration (32-bit and Windows included) sees them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/test_support.h"

extern "C" int QuarlFuzzImport(const uint8_t* data, size_t size);
extern "C" int QuarlFuzzExport(const uint8_t* data, size_t size);

namespace quarl::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(std::initializer_list<const char*> folders) {
    std::vector<fs::path> files;
    for (const char* folder : folders) {
        const fs::path dir = fs::path(QUARL_SOURCE_DIR) / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
    return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzReplay, ImportInputs) {
    const auto files = InputsIn({"fuzz/corpus/import", "fuzz/crashes/import", "samples"});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = ReadAll(file);
        QuarlFuzzImport(bytes.data(), bytes.size());
    }
}

TEST(FuzzReplay, ExportInputs) {
    const auto files = InputsIn({"fuzz/corpus/export", "fuzz/crashes/export"});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = ReadAll(file);
        QuarlFuzzExport(bytes.data(), bytes.size());
    }
}

}  // namespace
}  // namespace quarl::test
