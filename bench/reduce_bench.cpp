// The two ways of averaging a reduction through the filter, side by side:
//
//   area FILE W H       libquarl's QUARL_SCALE_AREA: the whole import
//                       streamed into one row of sums per output row
//   nearest FILE W H    QUARL_SCALE_NEAREST alone, for reference
//   super K FILE W H    the filter's resampled import at K times the size
//                       (at most the picture's), then averaged down to W x H
//                       with the same row of sums
//
// Prints the method, the seconds the read took, the peak resident memory
// (KiB) and a checksum of the rows; with QUARL_REDUCE_OUT=FILE.ppm set, the
// rows go there too. One read per process, so that the peak
// is that read's: run it interleaved and pinned, e.g.
//   for i in 1 2 3 4 5; do for m in area "super 4"; do
//     taskset -c 3 quarl_reduce_bench $m page.img 181 256; done; done
#include <quarl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libquarl/reduce.h"

namespace {

struct Sum {
    uint64_t Value = 0;
    int32_t Rows = 0;
    std::FILE* Out = nullptr;  // the rows as a PPM, when asked for
    void Add(const uint8_t* row, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) Value = Value * 31 + row[i];
        if (Out != nullptr) std::fwrite(row, 1, bytes, Out);
        ++Rows;
    }
};

struct Super {
    quarl::lib::AreaReducer* Reducer;
    Sum* Check;
    size_t OutBytes;
};

int SumRow(void* user, int32_t, const uint8_t* row, int32_t width) {
    static_cast<Sum*>(user)->Add(row, size_t(width) * 3);
    return 0;
}

int SuperRow(void* user, int32_t, const uint8_t* row, int32_t) {
    Super* s = static_cast<Super*>(user);
    s->Reducer->Add(row, false, [&](int32_t, const uint8_t* out) {
        s->Check->Add(out, s->OutBytes);
        return true;
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s area|nearest FILE W H, or super K FILE W H\n", argv[0]);
        return 2;
    }
    const std::string method = argv[1];
    const int k = method == "super" ? std::atoi(argv[2]) : 0;
    const int first = method == "super" ? 3 : 2;
    if (argc != first + 3 || (method == "super" && k <= 0)) {
        std::fprintf(stderr, "%s: wrong arguments\n", argv[0]);
        return 2;
    }
    const char* path = argv[first];
    const int32_t width = std::atoi(argv[first + 1]), height = std::atoi(argv[first + 2]);
    quarl_reader* reader = quarl_reader_new();
    if (quarl_reader_open_path(reader, path) != QUARL_OK) {
        std::fprintf(stderr, "%s: %s\n", path, quarl_reader_message(reader));
        return 1;
    }
    quarl_info info;
    quarl_reader_info(reader, &info);
    Sum check;
    if (const char* out = std::getenv("QUARL_REDUCE_OUT"); out != nullptr && *out != '\0') {
        check.Out = std::fopen(out, "wb");
        if (check.Out == nullptr) return 1;
        std::fprintf(check.Out, "P6\n%d %d\n255\n", width, height);
    }
    quarl_status status;
    const auto start = std::chrono::steady_clock::now();
    if (method == "super") {
        const int32_t w = std::min<int64_t>(info.width, int64_t(k) * width);
        const int32_t h = std::min<int64_t>(info.height, int64_t(k) * height);
        quarl::lib::AreaReducer reducer(w, h, width, height, 3, 3);
        Super s{&reducer, &check, size_t(width) * 3};
        const quarl_request q = {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, w, h, QUARL_SCALE_NEAREST};
        status = quarl_reader_read_rows(reader, &q, SuperRow, &s);
    } else {
        const quarl_request q = {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED,
                                 {0, 0, 0, 0},     width,
                                 height,           method == "nearest" ? QUARL_SCALE_NEAREST : QUARL_SCALE_AREA};
        status = quarl_reader_read_rows(reader, &q, SumRow, &check);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != QUARL_OK) {
        std::fprintf(stderr, "%s: %s\n", path, quarl_reader_message(reader));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    char name[32];
    std::snprintf(name, sizeof name, k > 0 ? "%s %d" : "%s", method.c_str(), k);
    std::printf("%s %s %dx%d: %.4f s, %ld KiB peak, %d rows, checksum %016llx\n", name, path, width, height, seconds,
                usage.ru_maxrss, check.Rows, static_cast<unsigned long long>(check.Value));
    if (check.Out != nullptr) std::fclose(check.Out);
    quarl_reader_free(reader);
    return 0;
}
