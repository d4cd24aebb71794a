// Reading a picture a row at a time, whatever the file format: one reader
// per input format, each handing its rows to a sink top row first, so that
// a conversion is any reader into any writer (row_writer.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/progress.h"

namespace quarl::imageio {

// What a reader hands its rows to.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Row `top` (0 is the top row) in the picture layout of the reader's
    // description, a full stride readable. False ends the read with
    // `failure` as its failure.
    virtual bool Row(int32_t top, const uint8_t* row, Failure& failure) = 0;
};

class RowReader {
public:
    virtual ~RowReader() = default;
    // After a successful open: the size, depth, palette, resolution and
    // SourceForm of the rows to come, and in Notes what reading changes in
    // them; no pixels.
    virtual const Picture& Description() const = 0;
    // Every row once, top row first, to `sink`, with progress (and a stop
    // when progress.Stopped()).
    virtual bool ReadRows(RowSink& sink, Progress& progress, Failure& failure) = 0;
    // Whether ReadRow fetches any row, in any order and again (a picture in
    // memory, a netpbm file on disk); else the rows come once, through
    // ReadRows.
    virtual bool ReadsAnyRow() const { return false; }
    // Row `top` into `row` (a full stride; the bytes past the pixels 0).
    // Only where ReadsAnyRow().
    virtual bool ReadRow(int32_t top, uint8_t* row, Failure& failure);
    // The largest index any pixel uses, when it is known without a pass
    // over the rows; else false.
    virtual bool LargestIndex(int32_t& largest) const {
        (void)largest;
        return false;
    }
    // After the rows: a note on what the file holds beyond them (another
    // image), or "".
    virtual std::string AfterNote() { return ""; }
    // Whether the notes on what reading changes are known only once every
    // row was read (a pixel that was not opaque, damaged data read past, a
    // further image after the rows): then Description().Notes holds none
    // of them and NotesAfterRows() gives them all, in their order.
    virtual bool NotesFollowRows() const { return false; }
    virtual std::vector<std::string> NotesAfterRows() { return Description().Notes; }
};

// The rows of a picture in memory (the PNG reader reads whole pictures).
class PictureRowReader final : public RowReader {
public:
    explicit PictureRowReader(Picture picture);
    const Picture& Description() const override { return description_; }
    bool ReadRows(RowSink& sink, Progress& progress, Failure& failure) override;
    bool ReadsAnyRow() const override { return true; }
    bool ReadRow(int32_t top, uint8_t* row, Failure& failure) override;
    bool LargestIndex(int32_t& largest) const override;
    const Picture& Whole() const { return picture_; }
    // What ReadRows shows on the progress bar ("" for nothing of its own).
    std::string Label;

private:
    Picture picture_;
    Picture description_;
};

}  // namespace quarl::imageio
