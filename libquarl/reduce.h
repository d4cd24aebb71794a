// libquarl's area reduction: rows of a picture, top row first, averaged
// down to a smaller size as they stream past. Each source row is added into
// one row of column sums, which becomes one output row once the rows it
// covers are in: a row of the source's width is all it keeps.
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

// The filter's resampled loop, one source row of S (`from`) going to T
// (`to`) rows: how many times this row is handed over, the accumulator's
// steps of S to pass T. `accumulator` starts at S / 2 and is carried from
// row to row.
inline int32_t NearestRowRepeats(int64_t& accumulator, int64_t from, int64_t to) {
    int32_t repeats = 0;
    while (accumulator <= to) {
        accumulator += from;
        ++repeats;
    }
    accumulator -= to;
    return repeats;
}

class AreaReducer {
public:
    // Rows of sourceWidth pixels of `channels` bytes (1: grey, 3: red,
    // green, blue) come in; rows of width pixels of `outBytes` bytes (1, 3
    // or 4) go out: the means (a grey one three times over for 3 or 4
    // bytes), then 255 for a fourth byte (RGBA). `reverse`: the channels
    // come in the other order (the host's blue, green, red).
    AreaReducer(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, int channels, int outBytes,
                bool reverse = false);

    // Called with each finished output row, top first (y, its bytes); false
    // stops the reduction.
    using Emit = std::function<bool(int32_t, const uint8_t*)>;

    // The next source row. False when `emit` said stop.
    //
    // `sameAsLast`: the row holds the same pixels as the one before; a run
    // of such rows is summed once, from the bytes of its first row, which
    // must therefore stay as they are until Flush: call it before the
    // bytes of a row added change.
    bool Add(const uint8_t* row, bool sameAsLast, const Emit& emit);
    // Adds the rows held back into the sums.
    void Flush();

    // Output rows handed to `emit` so far.
    int32_t RowsOut() const { return rowsOut_; }

    // True when a source of that size reduced to that size needs the
    // averaging at all: at least one axis gets smaller.
    static bool Reduces(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
        return width < sourceWidth || height < sourceHeight;
    }

private:
    // The covered source columns of one output column: `Count` pixels from
    // `First`; the first and last weigh `FirstWeight` and `LastWeight`, the
    // ones between a whole source pixel (T units).
    struct Span {
        int32_t First;
        int32_t Count;
        uint32_t FirstWeight;
        uint32_t LastWeight;
    };
    void AddRowWeighted(const uint8_t* row, uint32_t weight);
    // One output row from a row of per-column values (the row's bytes, or
    // the columns' sums): across the columns, divided by `divisor`.
    template <typename Value>
    bool EmitRow(const Value* columns, uint64_t divisor, const Emit& emit);
    template <typename Value, int N>
    void SumSpans(const Value* columns);

    int32_t sourceWidth_, sourceHeight_, width_, height_;
    int channels_, outBytes_;
    bool reverse_;
    bool reduceX_, reduceY_;
    std::vector<Span> spans_;  // columns reduced: each output column's span
    // Rows reduced: the sums of each source column over the rows of the
    // output row under way, in units of 1 / T of a row (at most 255 S).
    std::vector<uint32_t> columnSums_;
    // The same of the rows wholly inside it, unweighted: 16-bit sums of up
    // to PlainRows rows (257 x 255 fits), half the memory a row's adding
    // goes through, spilled into 32-bit ones where an output row takes
    // more of them.
    static constexpr int32_t PlainRows = 257;
    std::vector<uint16_t> plainSums_;
    std::vector<uint32_t> plainSpilled_;
    int32_t plainRows_ = 0;             // rows in plainSums_
    bool spilled_ = false;              // plainSpilled_ holds some
    std::vector<uint64_t> sums_;        // the output row's sums across the columns
    std::vector<uint8_t> out_;          // the finished output row
    const uint8_t* pending_ = nullptr;  // rows reduced: the last row, whose weight
    uint32_t pendingWeight_ = 0;        // is not yet in the sums
    int64_t position_ = 0;              // rows reduced: the next source row's top, in units of 1 / T of a row
    int64_t accumulator_ = 0;           // rows not reduced: the filter's repeat accumulator
    int32_t rowsIn_ = 0;
    int32_t rowsOut_ = 0;
};

}  // namespace quarl::lib
