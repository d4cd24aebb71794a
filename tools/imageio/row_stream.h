// Readers that decode a file's rows in the order the file holds them, top
// row first, keeping a row or two (and the decoding library's own state)
// whatever the picture's size. Any row is served again, in any order: the
// row just handed over is kept, a later one is decoded on to, an earlier
// one from the file opened afresh. A depth choice that looks at the rows
// before the export asks for them costs a second decode, not a copy of
// the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/imageio/row_reader.h"

namespace quarl::imageio {

class StreamRowReader : public RowReader {
public:
    const Picture& Description() const override { return description_; }
    bool ReadRows(RowSink& sink, Progress& progress, Failure& failure) override;
    bool ReadsAnyRow() const override { return true; }
    bool ReadRow(int32_t top, uint8_t* row, Failure& failure) override;
    // Indexed rows: the largest index, once every row was read.
    bool LargestIndex(int32_t& largest) const override {
        largest = largest_;
        return largestKnown_;
    }
    bool NotesFollowRows() const override { return notesFollow_; }
    // The notes as reading the whole picture gives them; complete once
    // every row was read.
    std::vector<std::string> NotesAfterRows() override { return Notes(); }
    // How many times the rows were started from the top (1 after one pass).
    int32_t Starts() const { return starts_; }
    // What ReadRows shows on the progress bar ("" for nothing).
    std::string Label;

protected:
    // Back to the top row: the file read again from its start.
    virtual bool Rewind(Failure& failure) = 0;
    // The next row (0 is the top row) in the description's layout, a full
    // stride with the bytes past the pixels 0.
    virtual bool Next(uint8_t* row, Failure& failure) = 0;
    // Once, after the last row was first read: what the file holds after
    // the rows (a further image), and its own checks at the end.
    virtual bool AfterLastRow(Failure& failure) {
        (void)failure;
        return true;
    }
    // The row Next is asked for (0 is the top row).
    int32_t NextRow() const { return next_; }
    // Every note, in order, as far as the rows read so far tell.
    virtual std::vector<std::string> Notes() const { return description_.Notes; }

    // Set by the opening: the rows' description (Notes only those known
    // before the rows unless notesFollow_) and whether the notes wait for
    // the rows.
    Picture description_;
    bool notesFollow_ = false;
    // The largest index of indexed rows, where the opening knows it.
    int32_t largest_ = 0;
    bool largestKnown_ = false;

private:
    bool Advance(uint8_t* into, Failure& failure);

    int32_t next_ = 0;           // the row Next gives next
    int32_t starts_ = 1;         // the opening stands at the top row
    bool ended_ = false;         // AfterLastRow has run
    std::vector<uint8_t> last_;  // row next_ - 1
};

// Every row of `reader` into `picture` (its description, allocated), with
// the notes reading the whole picture gives, `label` on the progress bar.
bool ReadAllRows(StreamRowReader& reader, const std::string& label, Progress& progress, Picture& picture,
                 Failure& failure);

}  // namespace quarl::imageio
