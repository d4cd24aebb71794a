// The scan-line decoder's block decoders of short records
// (import/record_blocks.h), every path on the records of the generated
// 4-plane and 8-plane images (bench/bench_images.h) and of the files
// QUARL_BENCH_FILES names (`quarl draw eightword`, `quarl draw grey`):
//   RecordBlocks/<path>/<image>   the records decoded into a scratch line
//                                 of 1024 bytes, as the decoder does, each
//                                 record a path leaves stepped over; bytes
//                                 per second are the bytes produced
// The exact moves are timed through the whole import (ImportPath/..., with
// QUARL_DECODER=exact): they are no separate function.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "host/file_import.h"
#include "import/record_blocks.h"

namespace {

// Past the record at `p`: the decoder's careful path takes such records.
const uint8_t* StepOver(const uint8_t* p) {
    if (p[0] == 0x00) return p[1] != 0 ? p + 3 : p + (p[2] == 0xFF ? 4 : 3);
    if (p[0] == 0x80) return p + 2 + p[1];
    return p + 1;
}

void RunBlocks(benchmark::State& state, RecordBlockDecoder decode, const std::vector<uint8_t>& file) {
    const size_t header = file.size() >= 4 ? size_t(file[2] << 8 | file[3]) * 2 : 0;
    // Slack behind the data, as the reader's buffer has behind its valid
    // bytes, so that the records up to the last are taken.
    std::vector<uint8_t> data(file.begin() + std::min(header, file.size()), file.end());
    const size_t valid = data.size();
    data.resize(valid + 64, 0);
    alignas(32) static uint8_t scratch[1024 + RecordBlockSlack];
    int64_t produced = 0;
    for (auto _ : state) {
        const uint8_t* p = data.data();
        const uint8_t* const end = data.data() + valid;
        const uint8_t* const reach = data.data() + data.size();
        while (end - p > 8) {
            const RecordBlocksTaken taken = decode(p, end, reach, scratch, 1024, true);
            produced += taken.Produced;
            p = taken.Next != p ? taken.Next : StepOver(p);
        }
        benchmark::DoNotOptimize(scratch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(produced);
}

const bool registered = [] {
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    images.emplace_back("4Planes", quarl::bench::MakeImgFile(quarl::bench::Kind::Planes4, quarl::bench::Side));
    images.emplace_back("8Planes", quarl::bench::MakeImgFile(quarl::bench::Kind::Planes8, quarl::bench::Side));
    if (const char* list = std::getenv("QUARL_BENCH_FILES")) {
        std::string rest = list;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
            if (!path.empty()) images.emplace_back(path.substr(path.find_last_of('/') + 1), quarl::ReadWholeFile(path));
        }
    }
    for (RecordBlockPath path : AllRecordBlockPaths) {
        const RecordBlockDecoder decode = RecordBlockDecoderOf(path);
        if (decode == nullptr) continue;
        for (const auto& image : images) {
            const std::vector<uint8_t>* bytes = &image.second;
            benchmark::RegisterBenchmark(
                ("RecordBlocks/" + std::string(RecordBlockPathName(path)) + "/" + image.first).c_str(),
                [decode, bytes](benchmark::State& s) { RunBlocks(s, decode, *bytes); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
