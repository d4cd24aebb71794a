// netpbm files: binary PBM (P4), PGM (P5) and PPM (P6) read and written a
// row at a time, so that a conversion can stream rows between the file and
// the filter; the plain forms (P1, P2, P3) and PAM (P7) read.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/progress.h"
#include "tools/imageio/row_reader.h"
#include "tools/imageio/row_writer.h"

namespace quarl::imageio {

// The binary netpbm forms, and Pnm for "whichever fits the picture".
enum class NetpbmForm { None, Pnm, Pbm, Pgm, Ppm };

// Reads the binary forms (P4, P5, P6), the plain text ones (P1, P2, P3) and
// PAM (P7). PBM comes in at 1 bit with the palette white, black (a set bit
// is black); PGM at 8 bits with the grey ramp; PPM at 24 bits. PAM by its
// tuple type: BLACKANDWHITE at 1 bit (black, white), GRAYSCALE at 8, RGB at
// 24; with alpha, composited over the options' background (grey over a
// grey one). Samples with a maxval other than 255 are scaled to 0..255;
// samples above 255 and compositing add a line to the description's Notes.
class PnmReader {
public:
    PnmReader() = default;
    ~PnmReader();
    PnmReader(const PnmReader&) = delete;
    PnmReader& operator=(const PnmReader&) = delete;

    bool Open(const std::string& path, Failure& failure, const ReadOptions& options = {});
    // Width, height, bits per pixel, palette and form ("PBM", "PGM" or
    // "PPM" in SourceForm); no pixels.
    const Picture& Description() const { return description_; }
    const char* Form() const;  // "PBM", "PGM", "PPM" or "PAM"
    // A regular file, whose rows can be read again; a pipe's only once.
    bool Seekable() const { return seekable_; }
    // Row `top` (0 is the top row) in the picture layout into `out`, which
    // holds a full stride; the bytes past the row's pixels are left alone.
    // Rows can be read in any order; in order, or again, is fastest.
    bool ReadRow(int32_t top, uint8_t* out, Failure& failure);
    // After the last row: whether another image follows in the file.
    bool MoreImages();
    // A PAM file with an opacity sample, and whether a row read so far held
    // a pixel that is not opaque (which compositing changed).
    bool HasAlpha() const { return alpha_; }
    bool Translucent() const { return translucent_; }
    // The note that alpha is composited, as Description() holds it.
    std::string AlphaNote() const;

private:
    bool OpenPam(Failure& failure);
    // Reads the next row of a plain (text) file into `into` in the binary
    // layout: packed bits for P1, samples of 1 or 2 bytes for P2 and P3.
    bool ReadPlainRow(uint8_t* into);
    // The most whole rows `bytes` of plain text can hold.
    int64_t PlainRowsIn(int64_t bytes) const;
    // The raw bytes of row `top`, or null with a failure.
    const uint8_t* RawRow(int32_t top, Failure& failure);

    std::FILE* file_ = nullptr;
    char form_ = 0;
    bool plain_ = false;
    int32_t channels_ = 1;  // samples per pixel in the file
    bool alpha_ = false;    // the last sample is opacity
    bool translucent_ = false;
    bool bilevel_ = false;  // PAM BLACKANDWHITE: samples 0 black, 1 white
    Colour background_ = White;
    int64_t maxValue_ = 255;
    int64_t dataStart_ = 0;
    size_t rawBytes_ = 0;
    // A regular file is read through a window of whole rows at a time
    // (pread); anything else (a pipe) through the stream, in order.
    bool seekable_ = false;
    std::vector<uint8_t> window_;
    int32_t windowFirst_ = 0;  // the first row in the window
    int32_t windowRows_ = 0;
    int32_t next_ = 0;  // the stream's row
    std::vector<uint8_t> raw_;
    Picture description_;
};

// The note for a file that holds more images than the first.
inline const char* MoreImagesNote() { return "the file holds further images; only the first is converted"; }

// A netpbm file as a row reader: its rows read as they are written, a
// regular file's again in any order.
class PnmRowReader final : public RowReader {
public:
    // `label`: what ReadRows shows on the progress bar.
    explicit PnmRowReader(std::string label) : label_(std::move(label)) {}
    bool Open(const std::string& path, Failure& failure, const ReadOptions& options = {}) {
        return reader_.Open(path, failure, options);
    }
    const Picture& Description() const override { return reader_.Description(); }
    bool ReadRows(RowSink& sink, Progress& progress, Failure& failure) override;
    bool ReadsAnyRow() const override { return reader_.Seekable(); }
    bool ReadRow(int32_t top, uint8_t* row, Failure& failure) override;
    std::string AfterNote() override { return reader_.MoreImages() ? MoreImagesNote() : ""; }
    // A PAM file's alpha note waits for the rows: said only when a pixel
    // was not opaque (an RGBA file whose every pixel is opaque is converted
    // as it is, without a word).
    bool NotesFollowRows() const override { return reader_.HasAlpha(); }
    std::vector<std::string> NotesAfterRows() override;
    PnmReader& Reader() { return reader_; }

private:
    std::string label_;
    PnmReader reader_;
    std::vector<uint8_t> row_;
};

// The form a PnmWriter writes when asked for `asked`: Pnm chooses PBM for
// 1 bit in black and white, PGM for 8 bits with the grey ramp and PPM for
// everything else; Pbm and Pgm give None for pictures they cannot hold;
// Ppm takes all.
NetpbmForm NetpbmFormFor(const Picture& description, NetpbmForm asked);

class PnmWriter final : public RowWriter {
public:
    explicit PnmWriter(NetpbmForm asked) : asked_(asked) {}

    // Writes the header; `description` gives size, depth and palette.
    bool Begin(std::FILE* file, const std::string& target, const Picture& description, Failure& failure) override;
    bool Row(const uint8_t* row, Failure& failure) override;
    bool End(Failure&) override { return true; }

    // Indexed rows: table entries of 3 and 6 bytes are stored 4 and 8 bytes
    // apart, to go as one word each; the row buffer has RowSlack bytes past
    // the row for that.
    static constexpr int32_t EntryStride(int32_t entry) { return entry == 3 ? 4 : entry == 6 ? 8 : entry; }
    static constexpr size_t RowSlack = 2;

private:
    NetpbmForm asked_;
    std::FILE* file_ = nullptr;
    std::string target_;
    NetpbmForm form_ = NetpbmForm::None;
    int32_t width_ = 0;
    int32_t bits_ = 0;
    bool invert_ = false;
    bool indicesAreGreys_ = false;
    uint8_t grey_[256] = {};
    Colour colour_[256] = {};
    // Indexed rows: the output bytes of each row byte value, entryBytes_
    // of them (its 1, 2 or 8 pixels' grey levels or colours).
    std::vector<uint8_t> expansion_;
    int32_t entryBytes_ = 0;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> out_;

    void ExpandIndices(const uint8_t* row, uint8_t* out) const;
};

// Whole pictures, with progress; progress.Stopped() is asked every 256 rows.
// With `trueColour` the picture comes back at 24 bits.
bool ReadPnm(PnmReader& reader, const std::string& path, bool trueColour, Progress& progress, Picture& picture,
             Failure& failure);  // the rows of an open reader
bool ReadPnm(const std::string& path, bool trueColour, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options = {});

}  // namespace quarl::imageio
