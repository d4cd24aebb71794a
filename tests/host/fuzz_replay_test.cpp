// Replays the fuzz targets' seed and crash inputs in the normal test run, so
// every configuration (32-bit and Windows included) sees them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/test_support.h"

extern "C" int QuarlFuzzImport(const uint8_t* data, size_t size);
extern "C" int QuarlFuzzExport(const uint8_t* data, size_t size);
extern "C" int QuarlFuzzImgVariant(const uint8_t* data, size_t size);

namespace quarl::test {
namespace {

namespace fs = std::filesystem;

// A folder of inputs. The seeds must be there: a replay that finds none has
// tested nothing. Crash inputs are kept only once an input has failed, so
// their folder may be missing or empty.
struct InputFolder {
    const char* Path;  // under the source tree
    bool Seeds;
};

std::vector<fs::path> InputsIn(std::initializer_list<InputFolder> folders) {
    std::vector<fs::path> files;
    for (const InputFolder& folder : folders) {
        const fs::path dir = fs::path(QUARL_SOURCE_DIR) / folder.Path;
        if (!fs::is_directory(dir)) {
            if (folder.Seeds) ADD_FAILURE() << "no folder " << dir.string();
            continue;
        }
        const size_t before = files.size();
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        if (folder.Seeds && files.size() == before) ADD_FAILURE() << "no inputs in " << dir.string();
    }
    return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzReplay, ImportInputs) {
    const auto files = InputsIn({{"fuzz/corpus/import", true}, {"fuzz/crashes/import", false}, {"samples", true}});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = ReadAll(file);
        QuarlFuzzImport(bytes.data(), bytes.size());
    }
}

TEST(FuzzReplay, ImgVariantInputs) {
    const auto files = InputsIn(
        {{"tests/variants/fixtures", true}, {"fuzz/crashes/img_variant", false}, {"fuzz/corpus/import", true}});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = ReadAll(file);
        QuarlFuzzImgVariant(bytes.data(), bytes.size());
    }
}

TEST(FuzzReplay, ExportInputs) {
    const auto files = InputsIn({{"fuzz/corpus/export", true}, {"fuzz/crashes/export", false}});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = ReadAll(file);
        QuarlFuzzExport(bytes.data(), bytes.size());
    }
}

}  // namespace
}  // namespace quarl::test
