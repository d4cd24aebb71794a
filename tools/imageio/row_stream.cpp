/*
 * Makes a decoder that only runs forwards serve rows in any order. Whole passes and single
 * requests both decode through Advance, which moves next_ on and tracks the largest index. The
 * newest row stays in last_, and going back means a Rewind and decoding again from the top.
 */
#include "tools/imageio/row_stream.h"

#include <algorithm>
#include <cstring>

namespace quarl::imageio {

// next_ moves only after a successful decode, so a failed row is not counted as read.
bool StreamRowReader::Advance(uint8_t* into, Failure& failure) {
    if (!Next(into, failure)) return false;
    ++next_;
    const int32_t bits = description_.BitsPerPixel;
    if (!largestKnown_ && bits <= 8)
        largest_ = std::max(largest_, int32_t(LargestIndexInRow(into, description_.Width, bits)));
    // ended_ is set before the call, so AfterLastRow runs once even if it fails or the rows are
    // read again.
    if (next_ == description_.Height && !ended_) {
        ended_ = true;
        if (!AfterLastRow(failure)) return false;
        // Only now has largest_ covered every row; later passes skip the scan.
        largestKnown_ = largestKnown_ || bits <= 8;
    }
    return true;
}

bool StreamRowReader::ReadRows(RowSink& sink, Progress& progress, Failure& failure) {
    const int32_t height = description_.Height;
    // A reader still at the top needs no Rewind, so the first pass decodes the file once.
    if (next_ != 0) {
        if (!Rewind(failure)) return false;
        next_ = 0;
        ++starts_;
    }
    last_.assign(size_t(description_.Stride()), 0);
    if (!Label.empty()) progress.Start(Label);
    bool ok = true;
    for (int32_t top = 0; ok && top < height; ++top) {
        if ((top & 63) == 0) {
            if (progress.Stopped()) {
                progress.Finish();
                return Cancelled(failure);
            }
            progress.Update(int32_t(int64_t(top) * 100 / height));
        }
        ok = Advance(last_.data(), failure) && sink.Row(top, last_.data(), failure);
    }
    if (!Label.empty()) progress.Finish();
    return ok;
}

// With next_ at 5, asking for row 4 copies last_, row 7 decodes 5 to 7, and row 2 rewinds and
// decodes 0 to 2.
bool StreamRowReader::ReadRow(int32_t top, uint8_t* row, Failure& failure) {
    const size_t stride = size_t(description_.Stride());
    // This also keeps a top of -1 from matching a next_ of 0 below.
    if (top < 0 || top >= description_.Height) return Fail(failure, "a row outside the picture was asked for");
    if (last_.size() != stride) last_.assign(stride, 0);
    // The export asks for the row that ends a run of equal rows twice.
    if (top + 1 != next_) {
        if (top < next_) {
            if (!Rewind(failure)) return false;
            next_ = 0;
            ++starts_;
        }
        while (next_ <= top)
            if (!Advance(last_.data(), failure)) return false;
    }
    std::memcpy(row, last_.data(), stride);
    return true;
}

bool ReadAllRows(StreamRowReader& reader, const std::string& label, Progress& progress, Picture& picture,
                 Failure& failure) {
    struct Into final : RowSink {
        Picture* To;
        bool Row(int32_t top, const uint8_t* row, Failure&) override {
            std::memcpy(To->Row(To->Height - 1 - top), row, size_t(To->Stride()));
            return true;
        }
    } into;
    picture = DescriptionOf(reader.Description());
    picture.Allocate();
    into.To = &picture;
    // The caller's label is put back before the result is checked, so a failed read restores it
    // too.
    const std::string kept = reader.Label;
    reader.Label = label;
    const bool ok = reader.ReadRows(into, progress, failure);
    reader.Label = kept;
    if (!ok) return false;
    // Taken after the pass, since some notes are known only then.
    picture.Notes = reader.NotesAfterRows();
    return true;
}

}  // namespace quarl::imageio
