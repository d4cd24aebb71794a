/*
 * Serves the rows of a picture held in memory, to a sink or one by one, turning top-down row
 * numbers into the picture's bottom-up storage.
 */
#include "tools/imageio/row_reader.h"

#include <cstring>
#include <utility>

namespace quarl::imageio {

bool RowReader::ReadRow(int32_t, uint8_t*, Failure& failure) { return Fail(failure, "rows were asked out of order"); }

// picture_ is declared before description_, so the description is taken from the picture already
// moved in.
PictureRowReader::PictureRowReader(Picture picture)
    : picture_(std::move(picture)), description_(DescriptionOf(picture_)) {}

bool PictureRowReader::ReadRows(RowSink& sink, Progress& progress, Failure& failure) {
    const int32_t height = picture_.Height;
    if (!Label.empty()) progress.Start(Label);
    for (int32_t top = 0; top < height; ++top) {
        if ((top & 63) == 0) {
            if (progress.Stopped()) {
                progress.Finish();
                return Cancelled(failure);
            }
            // The product is 64-bit because top * 100 would overflow 32 bits past 21 474 836 rows.
            progress.Update(int32_t(int64_t(top) * 100 / height));
        }
        // With a height of 10, top 0 fetches stored row 9.
        if (!sink.Row(top, picture_.Row(height - 1 - top), failure)) {
            progress.Finish();
            return false;
        }
    }
    if (!Label.empty()) progress.Finish();
    return true;
}

bool PictureRowReader::ReadRow(int32_t top, uint8_t* row, Failure&) {
    std::memcpy(row, picture_.Row(picture_.Height - 1 - top), size_t(picture_.Stride()));
    return true;
}

bool PictureRowReader::LargestIndex(int32_t& largest) const {
    largest = imageio::LargestIndex(picture_);
    return true;
}

}  // namespace quarl::imageio
