// Writing a picture a row at a time, whatever the file format: the
// converter streams rows from the filter or a reader into one of these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/progress.h"

namespace quarl::imageio {

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Writes the file's header to `file`; `description` gives size, depth,
    // palette and resolution (no pixels needed). `target` names the file in
    // messages.
    virtual bool Begin(std::FILE* file, const std::string& target, const Picture& description, Failure& failure) = 0;
    // One row, top row first, in the picture layout of the description.
    virtual bool Row(const uint8_t* row, Failure& failure) = 0;
    // After the last row.
    virtual bool End(Failure& failure) = 0;
};

// A whole picture through `writer`, rows top to bottom, with progress and
// a look at progress.Stopped() every 64 rows.
bool WritePicture(RowWriter& writer, std::FILE* file, const std::string& target, const Picture& picture,
                  Progress& progress, Failure& failure);

}  // namespace quarl::imageio
