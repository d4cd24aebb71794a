// libquarl's area reduction (reduce.h).
#include "libquarl/reduce.h"

#include <algorithm>

namespace quarl::lib {

AreaReducer::AreaReducer(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, int channels,
                         int outBytes)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      channels_(channels),
      outBytes_(outBytes),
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
    } else {
        // Source column x S / T, stepped as the host's row resampler does.
        nearest_.resize(size_t(width));
        const int64_t step = s / t, extra = s % t;
        int64_t sx = 0, carried = 0;
        for (int32_t x = 0; x < width; ++x) {
            nearest_[size_t(x)] = int32_t(sx);
            sx += step;
            carried += extra;
            if (carried >= t) {
                carried -= t;
                ++sx;
            }
        }
    }
    columns_.resize(size_t(width) * size_t(channels));
    if (reduceY_) sums_.assign(size_t(width) * size_t(channels), 0);
    out_.resize(size_t(width) * size_t(outBytes));
    // The filter's resampled loop starts its accumulator at S / 2.
    accumulator_ = sourceHeight / 2;
}

void AreaReducer::SumColumns(const uint8_t* row) {
    const int n = channels_;
    if (!reduceX_) {
        for (int32_t x = 0; x < width_; ++x)
            for (int c = 0; c < n; ++c)
                columns_[size_t(x) * size_t(n) + size_t(c)] = row[size_t(nearest_[size_t(x)]) * size_t(n) + size_t(c)];
        return;
    }
    const uint32_t whole = uint32_t(width_);  // a whole source pixel: T units
    for (int32_t x = 0; x < width_; ++x) {
        const Span& span = spans_[size_t(x)];
        const uint8_t* p = row + size_t(span.First) * size_t(n);
        uint32_t* to = &columns_[size_t(x) * size_t(n)];
        if (n == 1) {
            // Grey, the common case: the pixels between the ends summed
            // first, then weighed once.
            uint32_t middle = 0;
            for (int32_t i = 1; i + 1 < span.Count; ++i) middle += p[i];
            to[0] = span.FirstWeight * p[0] + whole * middle + span.LastWeight * p[span.Count - 1];
            continue;
        }
        for (int c = 0; c < n; ++c) {
            uint32_t middle = 0;
            for (int32_t i = 1; i + 1 < span.Count; ++i) middle += p[size_t(i) * size_t(n) + size_t(c)];
            to[c] = span.FirstWeight * p[c] + whole * middle +
                    span.LastWeight * p[size_t(span.Count - 1) * size_t(n) + size_t(c)];
        }
    }
}

// The column sums of this row, unless they are those of a row with the
// same pixels just before.
void AreaReducer::SumColumnsOnce(const uint8_t* row) {
    if (columnsCurrent_) return;
    SumColumns(row);
    columnsCurrent_ = true;
}

void AreaReducer::Accumulate(uint64_t weight) {
    for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += weight * columns_[i];
}

bool AreaReducer::EmitRow(const uint64_t* sums, uint64_t divisor, const Emit& emit) {
    const int n = channels_;
    for (int32_t x = 0; x < width_; ++x) {
        uint8_t* to = &out_[size_t(x) * size_t(outBytes_)];
        for (int c = 0; c < n; ++c) to[c] = uint8_t((sums[size_t(x) * size_t(n) + size_t(c)] + divisor / 2) / divisor);
        for (int c = n; c < outBytes_; ++c) to[c] = 255;
    }
    return emit(rowsOut_++, out_.data());
}

// The column sums as one output row, for rows that are not reduced.
bool AreaReducer::EmitColumns(const Emit& emit) {
    const uint64_t divisor = reduceX_ ? uint64_t(sourceWidth_) : 1;
    const int n = channels_;
    for (int32_t x = 0; x < width_; ++x) {
        uint8_t* to = &out_[size_t(x) * size_t(outBytes_)];
        for (int c = 0; c < n; ++c)
            to[c] = uint8_t((uint64_t(columns_[size_t(x) * size_t(n) + size_t(c)]) + divisor / 2) / divisor);
        for (int c = n; c < outBytes_; ++c) to[c] = 255;
    }
    return emit(rowsOut_++, out_.data());
}

bool AreaReducer::Add(const uint8_t* row, bool sameAsLast, const Emit& emit) {
    if (rowsIn_ >= sourceHeight_) return true;  // past the picture: nothing to add
    ++rowsIn_;
    if (!sameAsLast) columnsCurrent_ = false;
    if (!reduceY_) {
        // The filter's resampled loop: this row is handed over m times, m
        // the steps of S the accumulator takes to pass T.
        const int64_t s = sourceHeight_, t = height_;
        int32_t repeats = 0;
        while (accumulator_ <= t) {
            accumulator_ += s;
            ++repeats;
        }
        accumulator_ -= t;
        if (repeats == 0 || rowsOut_ >= height_) return true;
        SumColumnsOnce(row);
        for (int32_t k = 0; k < repeats && rowsOut_ < height_; ++k)
            if (!EmitColumns(emit)) return false;
        return true;
    }
    SumColumnsOnce(row);
    // This row covers units position .. position + T; output row y covers
    // y S .. (y + 1) S. T < S: a row ends at most one output row.
    const int64_t t = height_, s = sourceHeight_;
    const int64_t from = position_, to = position_ + t;
    position_ = to;
    const int64_t end = (int64_t(rowsOut_) + 1) * s;
    const uint64_t divisor = uint64_t(reduceX_ ? sourceWidth_ : 1) * uint64_t(s);
    if (to < end) {
        Accumulate(uint64_t(t));
        return true;
    }
    Accumulate(uint64_t(end - from));
    if (!EmitRow(sums_.data(), divisor, emit)) return false;
    std::fill(sums_.begin(), sums_.end(), 0);
    if (to > end) Accumulate(uint64_t(to - end));
    return true;
}

}  // namespace quarl::lib
