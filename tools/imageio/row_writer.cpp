/*
 * Feeds a stored picture to a writer as Begin, the rows from the top down, then End, stopping at
 * the first failure.
 */
#include "tools/imageio/row_writer.h"

namespace quarl::imageio {

bool WritePicture(RowWriter& writer, std::FILE* file, const std::string& target, const Picture& picture,
                  Progress& progress, Failure& failure) {
    if (!writer.Begin(file, target, picture, failure)) return false;
    progress.Start("writing " + target);
    for (int32_t y = 0; y < picture.Height; ++y) {
        if ((y & 63) == 0) {
            if (progress.Stopped()) return Cancelled(failure);
            progress.Update(int32_t(int64_t(y) * 100 / picture.Height));
        }
        if (!writer.Row(picture.Row(picture.Height - 1 - y), failure)) return false;
    }
    progress.Finish();
    // The writer can still fail here, so its result decides the whole call.
    return writer.End(failure);
}

}  // namespace quarl::imageio
