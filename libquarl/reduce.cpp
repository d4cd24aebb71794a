// libquarl's area reduction (reduce.h).
#include "libquarl/reduce.h"

#include <algorithm>

namespace quarl::lib {

AreaReducer::AreaReducer(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, int channels,
                         int outBytes, bool reverse)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      channels_(channels),
      outBytes_(outBytes),
      reverse_(reverse),
      reduceX_(width < sourceWidth),
      reduceY_(height < sourceHeight) {
    const int64_t s = sourceWidth, t = width;
    if (reduceX_) {
        // Output column x covers units x S .. (x + 1) S; source column i
        // covers i T .. (i + 1) T. T < S, so every span takes two source
        // columns or more.
        spans_.resize(size_t(width));
        for (int64_t x = 0; x < t; ++x) {
            const int64_t from = x * s, to = (x + 1) * s;
            const int64_t first = from / t, last = (to - 1) / t;
            Span& span = spans_[size_t(x)];
            span.First = int32_t(first);
            span.Count = int32_t(last - first + 1);
            span.FirstWeight = uint32_t(std::min((first + 1) * t, to) - from);
            span.LastWeight = uint32_t(to - std::max(last * t, from));
        }
        sums_.resize(size_t(width) * size_t(channels));
    }
    if (reduceY_) {
        columnSums_.assign(size_t(sourceWidth) * size_t(channels), 0);
        plainSums_.assign(size_t(sourceWidth) * size_t(channels), 0);
        plainSpilled_.assign(size_t(sourceWidth) * size_t(channels), 0);
    }
    out_.resize(size_t(width) * size_t(outBytes));
    // The filter's resampled loop starts its accumulator at S / 2.
    accumulator_ = sourceHeight / 2;
}

// The output row's sums across the columns, into sums_.
template <typename Value, int N>
void AreaReducer::SumSpans(const Value* columns) {
    const uint64_t whole = uint64_t(width_);  // a whole source pixel: T units
    for (int32_t x = 0; x < width_; ++x) {
        const Span& span = spans_[size_t(x)];
        const Value* p = columns + size_t(span.First) * N;
        const Value* q = p + size_t(span.Count - 1) * N;
        uint64_t middle[N] = {};
        // The columns between the ends summed first, then weighed once.
        for (const Value* m = p + N; m < q; m += N)
            for (int c = 0; c < N; ++c) middle[c] += m[c];
        uint64_t* to = &sums_[size_t(x) * N];
        for (int c = 0; c < N; ++c)
            to[c] = uint64_t(span.FirstWeight) * p[c] + whole * middle[c] + uint64_t(span.LastWeight) * q[c];
    }
}

template <typename Value>
bool AreaReducer::EmitRow(const Value* columns, uint64_t divisor, const Emit& emit) {
    const int n = channels_;
    // Output pixel x from its `n` sums.
    const auto put = [&](int32_t x, const auto* sums, uint64_t d) {
        uint8_t* to = &out_[size_t(x) * size_t(outBytes_)];
        for (int c = 0; c < n; ++c) to[reverse_ ? n - 1 - c : c] = uint8_t((uint64_t(sums[c]) + d / 2) / d);
        if (n == 1 && outBytes_ >= 3) to[1] = to[2] = to[0];  // grey as red, green, blue
        if (outBytes_ == 4) to[3] = 255;
    };
    if (reduceX_) {
        if (n == 1)
            SumSpans<Value, 1>(columns);
        else
            SumSpans<Value, 3>(columns);
        divisor *= uint64_t(sourceWidth_);
        for (int32_t x = 0; x < width_; ++x) put(x, &sums_[size_t(x) * size_t(n)], divisor);
    } else {
        // Source column x S / T, stepped as the host's row resampler does;
        // nothing kept per output column, however wide the row.
        const int64_t s = sourceWidth_, t = width_, step = s / t, extra = s % t;
        int64_t sx = 0, carried = 0;
        for (int32_t x = 0; x < width_; ++x) {
            put(x, columns + size_t(sx) * size_t(n), divisor);
            sx += step;
            carried += extra;
            if (carried >= t) {
                carried -= t;
                ++sx;
            }
        }
    }
    return emit(rowsOut_++, out_.data());
}

void AreaReducer::AddRowWeighted(const uint8_t* row, uint32_t weight) {
    uint32_t* __restrict sums = columnSums_.data();
    const uint8_t* __restrict from = row;
    const size_t n = columnSums_.size();
    if (weight == uint32_t(height_)) {
        // One row wholly inside the output row: its whole weight T, the
        // common case. Plain sums, multiplied once when the row is done.
        uint16_t* __restrict plain = plainSums_.data();
        if (plainRows_ == PlainRows) {
            uint32_t* __restrict spilled = plainSpilled_.data();
            for (size_t i = 0; i < n; ++i) spilled[i] += plain[i];
            std::fill(plainSums_.begin(), plainSums_.end(), 0);
            plainRows_ = 0;
            spilled_ = true;
        }
        for (size_t i = 0; i < n; ++i) plain[i] = uint16_t(plain[i] + from[i]);
        ++plainRows_;
        return;
    }
    for (size_t i = 0; i < n; ++i) sums[i] += weight * from[i];
}

void AreaReducer::Flush() {
    if (pendingWeight_ == 0) return;
    AddRowWeighted(pending_, pendingWeight_);
    pendingWeight_ = 0;
}

bool AreaReducer::Add(const uint8_t* row, bool sameAsLast, const Emit& emit) {
    if (rowsIn_ >= sourceHeight_) return true;  // past the picture: nothing to add
    ++rowsIn_;
    if (!reduceY_) {
        const int32_t repeats = NearestRowRepeats(accumulator_, sourceHeight_, height_);
        for (int32_t k = 0; k < repeats && rowsOut_ < height_; ++k)
            if (!EmitRow(row, 1, emit)) return false;
        return true;
    }
    // A run of rows with the same pixels is added once, with the weight of
    // them all.
    if (!sameAsLast || pending_ == nullptr) {
        Flush();
        pending_ = row;
    }
    // This row covers units position .. position + T; output row y covers
    // y S .. (y + 1) S. T < S: a row ends at most one output row.
    const int64_t t = height_, s = sourceHeight_;
    const int64_t from = position_, to = position_ + t;
    position_ = to;
    const int64_t end = (int64_t(rowsOut_) + 1) * s;
    if (to < end) {
        pendingWeight_ += uint32_t(t);
        return true;
    }
    pendingWeight_ += uint32_t(end - from);
    Flush();
    {
        uint32_t* __restrict sums = columnSums_.data();
        const uint16_t* __restrict plain = plainSums_.data();
        const uint32_t whole = uint32_t(t);
        if (spilled_) {
            const uint32_t* __restrict spilled = plainSpilled_.data();
            for (size_t i = 0; i < columnSums_.size(); ++i) sums[i] += whole * (spilled[i] + plain[i]);
        } else {
            for (size_t i = 0; i < columnSums_.size(); ++i) sums[i] += whole * plain[i];
        }
    }
    if (!EmitRow(columnSums_.data(), uint64_t(s), emit)) return false;
    std::fill(columnSums_.begin(), columnSums_.end(), 0);
    if (plainRows_ > 0) std::fill(plainSums_.begin(), plainSums_.end(), 0);
    if (spilled_) std::fill(plainSpilled_.begin(), plainSpilled_.end(), 0);
    plainRows_ = 0;
    spilled_ = false;
    pendingWeight_ = uint32_t(to - end);  // the rest of the row, in the next output row
    return true;
}

}  // namespace quarl::lib
