/*
 * Scores a row under each PNG filter, writes it with the cheapest one, and picks at run time which
 * implementation does this. The scalar path sums, chooses and then filters in three shared steps;
 * the vector paths call the same steps for the bytes their loops leave over. Sums are added to the
 * caller's array, so a row can be scored in several ranges, but the choice must wait until all of
 * them are in.
 */
#include "tools/imageio/png_filter.h"

#include <cstdlib>
#include <string>

namespace quarl::imageio {

namespace {

// These are the distances from a + b - c to a, b and c. For a = 10, b = 20, c = 12 they are 8, 2
// and 6, so b wins. Ties go to a, then b, as a PNG decoder expects.
inline int PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Negating in int lets 0x80 count as 128; 0xFF counts as 1.
inline uint32_t Magnitude(uint8_t v) {
    const int s = int8_t(v);
    return uint32_t(s < 0 ? -s : s);
}

}  // namespace

namespace {

// One filter's sum over [from, to): a loop of its own per filter, which
// the compiler can vectorise, rather than one loop for all five.
template <typename Predict>
uint64_t Sum(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp, Predict predict) {
    // That makes 384 000 000 at most; a range of some 33 million bytes could wrap 32 bits.
    uint32_t sum = 0;  // at most 128 a byte, and a row has at most 3 000 000 bytes here
    uint64_t total = 0;
    size_t i = from;
    // Below bpp, i - bpp would wrap, so a and c are passed as 0; a range starting at or past bpp
    // skips this loop.
    for (; i < to && i < bpp; ++i) total += Magnitude(uint8_t(row[i] - predict(0, prior[i], 0)));
    for (; i < to; ++i) sum += Magnitude(uint8_t(row[i] - predict(row[i - bpp], prior[i], prior[i - bpp])));
    return total + sum;
}

}  // namespace

void AddPngFilterSums(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp, uint64_t sums[5]) {
    sums[PngNone] += Sum(row, prior, from, to, bpp, [](int, int, int) { return 0; });
    sums[PngSub] += Sum(row, prior, from, to, bpp, [](int a, int, int) { return a; });
    sums[PngUp] += Sum(row, prior, from, to, bpp, [](int, int b, int) { return b; });
    // The lambda adds in int, so 255 and 254 average to 254 without losing the carry.
    sums[PngAverage] += Sum(row, prior, from, to, bpp, [](int a, int b, int) { return (a + b) >> 1; });
    sums[PngPaeth] += Sum(row, prior, from, to, bpp, PaethPredictor);
}

namespace {

template <typename Predict>
void Filter(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp, uint8_t* out,
            Predict predict) {
    size_t i = from;
    // Differences wrap modulo 256: 5 less a prediction of 250 is stored as 11. Predictions read
    // the unfiltered rows, never out.
    for (; i < to && i < bpp; ++i) out[i] = uint8_t(row[i] - predict(0, prior[i], 0));
    for (; i < to; ++i) out[i] = uint8_t(row[i] - predict(row[i - bpp], prior[i], prior[i - bpp]));
}

}  // namespace

void ApplyPngFilter(int type, const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp,
                    uint8_t* out) {
    switch (type) {
    case PngSub: Filter(row, prior, from, to, bpp, out, [](int a, int, int) { return a; }); break;
    case PngUp: Filter(row, prior, from, to, bpp, out, [](int, int b, int) { return b; }); break;
    case PngAverage: Filter(row, prior, from, to, bpp, out, [](int a, int b, int) { return (a + b) >> 1; }); break;
    case PngPaeth: Filter(row, prior, from, to, bpp, out, PaethPredictor); break;
    default:
        for (size_t i = from; i < to; ++i) out[i] = row[i];
        break;
    }
}

int LeastPngFilter(const uint64_t sums[5]) {
    int best = PngNone;
    // The strict comparison keeps the earlier type on a tie.
    for (int type = PngSub; type <= PngPaeth; ++type)
        if (sums[type] < sums[best]) best = type;
    return best;
}

int FilterPngRowScalar(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    uint64_t sums[5] = {};
    AddPngFilterSums(row, prior, 0, n, bpp, sums);
    const int type = LeastPngFilter(sums);
    ApplyPngFilter(type, row, prior, 0, n, bpp, out);
    return type;
}

PngRowFilter FastestPngRowFilter() {
    // Chosen once: the CPU does not change under a running process.
    static const PngRowFilter chosen = [] {
        // Read on the first call only; changing the variable later has no effect.
        const char* forced = std::getenv("QUARL_PNG_SIMD");
        const std::string name = forced != nullptr ? forced : "";
        const bool avx2 = name.empty() || name == "avx2", sse2 = avx2 || name == "sse2";
        if (avx2 && Avx2PngFilterAvailable()) return FilterPngRowAvx2;
        if (sse2 && Sse2PngFilterAvailable()) return FilterPngRowSse2;
        return FilterPngRowScalar;
    }();
    return chosen;
}

}  // namespace quarl::imageio
