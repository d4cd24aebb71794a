// libquarl's area reduction: rows of a picture, top row first, averaged
// down to a smaller size as they stream past, one row of sums at a time.
//
// Each output pixel is the mean of the source pixels it covers, each
// weighted by the part of it that lies inside: with a source of S columns
// and T output columns (T < S), output column x covers source columns
// x S / T to (x + 1) S / T, as exact fractions. The sums are kept as
// integers in units of 1 / T of a source pixel, so the means are exact
// and rounded once, halves up: a 2 x 2 checkerboard of black and white
// becomes 128.
//
// An axis that is not reduced (T >= S) is resampled by nearest neighbour,
// pixel for pixel as the filter's resampled import and the host's row
// resampler do it: source column x S / T, and the rows the filter's
// resampled loop repeats. A picture enlarged both ways is that import.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quarl::lib {

class AreaReducer {
public:
    // Rows of sourceWidth pixels of `channels` bytes (1: grey, 3: red,
    // green, blue) come in; rows of width pixels of `outBytes` bytes go
    // out: `channels` means, then 255 for a fourth byte (RGBA).
    AreaReducer(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, int channels, int outBytes);

    // Called with each finished output row, top first (y, its bytes); false
    // stops the reduction.
    using Emit = std::function<bool(int32_t, const uint8_t*)>;

    // The next source row. `sameAsLast`: the row holds the same pixels as
    // the one before, whose column sums are used again. False when `emit`
    // said stop.
    bool Add(const uint8_t* row, bool sameAsLast, const Emit& emit);

    // Output rows handed to `emit` so far.
    int32_t RowsOut() const { return rowsOut_; }

    // True when a source of that size reduced to that size needs the
    // averaging at all: at least one axis gets smaller.
    static bool Reduces(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
        return width < sourceWidth || height < sourceHeight;
    }

private:
    // The covered source columns of one output column: `count` pixels from
    // `first`; the first and last weigh `firstWeight` and `lastWeight`, the
    // ones between a whole source pixel (T units).
    struct Span {
        int32_t First;
        int32_t Count;
        uint32_t FirstWeight;
        uint32_t LastWeight;
    };
    void SumColumns(const uint8_t* row);
    void SumColumnsOnce(const uint8_t* row);
    void Accumulate(uint64_t weight);
    bool EmitRow(const uint64_t* sums, uint64_t divisor, const Emit& emit);
    bool EmitColumns(const Emit& emit);

    int32_t sourceWidth_, sourceHeight_, width_, height_;
    int channels_, outBytes_;
    bool reduceX_, reduceY_;
    std::vector<Span> spans_;       // reduced columns: each output column's span
    std::vector<int32_t> nearest_;  // columns not reduced: each output column's source column
    std::vector<uint32_t> columns_; // the row's column sums, in units of 1 / T of a pixel (1 when not reduced)
    std::vector<uint64_t> sums_;    // the output row's sums so far (rows reduced)
    std::vector<uint8_t> out_;      // the finished output row
    int64_t position_ = 0;          // rows reduced: the next source row's top, in units of 1 / T of a row
    int64_t accumulator_ = 0;       // rows not reduced: the filter's repeat accumulator
    bool columnsCurrent_ = false;  // columns_ holds the sums of the last row's pixels
    int32_t rowsIn_ = 0;
    int32_t rowsOut_ = 0;
};

}  // namespace quarl::lib
