// Progress percentages, rounded as the Windows MulDiv rounds.
#pragma once

#include <cstdint>

// number x numerator / denominator with a 64-bit intermediate product,
// rounded to the nearest integer, halves away from zero; -1 when the
// denominator is 0 (as MulDiv answers).
constexpr int32_t RoundedMulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t a = product < 0 ? -product : product;
    const int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    const int64_t q = (a + d / 2) / d;
    const bool negative = (product < 0) != (denominator < 0);
    return static_cast<int32_t>(negative ? -q : q);
}

// done x 100 / total, rounded.
constexpr int32_t ProgressPercent(int32_t done, int32_t total) { return RoundedMulDiv(done, 100, total); }

static_assert(ProgressPercent(1, 3) == 33);
static_assert(ProgressPercent(2, 3) == 67);
static_assert(ProgressPercent(99, 100) == 99);
static_assert(ProgressPercent(199, 200) == 100);
static_assert(ProgressPercent(1, 200) == 1);  // 0.5 rounds away from zero
