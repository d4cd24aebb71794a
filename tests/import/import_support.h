// Helpers for the import tests: a memory file behind a bare record (for the
// reader and the decoder called directly) and a rig that decodes scan
// lines with hand-set geometry. The record writer and its model of the
// scan-line records are in tests/support/img_builder.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi/fltclipdata.h"
#include "import/byte_reader.h"
#include "import/read_state.h"
#include "tests/support/test_support.h"

namespace quarl::test {

// A file in memory, reached through ReadProc and SeekProc of a record that
// carries a pointer to it in bytes the filter never touches.
struct MemoryFile {
    std::vector<uint8_t> Bytes;
    int64_t Position = 0;
    int32_t ReadLimit = 0;  // largest answer of ReadProc (0: none)
    int Reads = 0;
    int Seeks = 0;
    std::vector<int32_t> ReadSizes;  // the counts asked for

    // Makes `record` read from this file.
    void Attach(FLTCLIPDATA& record);
};

// A record on a memory file, for calling the reader directly.
struct ReaderRig {
    FLTCLIPDATA Record{};
    MemoryFile File;
    ByteReader* Reader = nullptr;
    ErrCode Created = ErrNone;  // what CreateByteReader returned

    explicit ReaderRig(std::vector<uint8_t> bytes, int32_t readLimit = 0, int32_t width = 0, int32_t bitsPerPixel = 0);
    ~ReaderRig();
    ReaderRig(const ReaderRig&) = delete;
    ReaderRig& operator=(const ReaderRig&) = delete;
};

// Scan-line geometry for the decoder.
struct LineKind {
    int32_t BitsPerPixel;  // 1, 4, 8 or 24
    uint16_t Planes;       // N; 1 with 24 bits is the true-colour layout
    uint16_t PatternLength;
    int32_t Width;

    int32_t LineBytes() const;  // L
    int32_t Unit() const;       // U
};

// DecodeScanLine on a memory stream of records, with the target buffers
// guarded on both sides.
class DecoderRig {
public:
    DecoderRig(const LineKind& kind, std::vector<uint8_t> records, int32_t readLimit = 0);
    ~DecoderRig();
    DecoderRig(const DecoderRig&) = delete;
    DecoderRig& operator=(const DecoderRig&) = delete;

    // Decodes one line; returns the target's L bytes afterwards.
    std::vector<uint8_t> Line();
    int32_t LastResult() const { return lastResult_; }
    // The guard bytes around both targets are untouched.
    bool GuardsIntact() const;

    FLTCLIPDATA Record{};
    ImgReadState State{};
    MemoryFile File;

private:
    static constexpr size_t Guard = 64;
    LineKind kind_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> scan_;
    int32_t lastResult_ = 0;
};

std::string RowsDiff(const std::vector<std::vector<uint8_t>>& got, const std::vector<std::vector<uint8_t>>& want);

}  // namespace quarl::test
