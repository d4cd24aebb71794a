/*
 * Runs the byte reader and the scan-line decoder on bytes held in memory, with no filter session
 * around them. Attach copies the file's address into the record's host bytes, and both callbacks
 * fetch it back from there, so a MemoryFile must stay at its address while its record is in use.
 * The decoder rig fills by hand the state that DecodeScanLine reaches through FilterData, and each
 * Line() call then consumes the next records of the stream.
 */
#include "tests/import/import_support.h"

#include <algorithm>
#include <sstream>

#include "import/scanline_decoder.h"
#include "platform/heap.h"

namespace quarl::test {

namespace {

MemoryFile* FileOf(FLTCLIPDATA* record) {
    MemoryFile* file;
    std::memcpy(&file, record->HostBytes56, sizeof file);
    return file;
}

// Logs the count as asked, before any clamping. With 10 bytes, Position 8, no limit and a count of
// 5, it copies 2 and answers 2; past the end or for a negative count it answers 0.
int32_t MemoryRead(FLTCLIPDATA* record, void* buffer, int32_t count) {
    MemoryFile* f = FileOf(record);
    ++f->Reads;
    f->ReadSizes.push_back(count);
    int64_t want = count < 0 ? 0 : count;
    if (f->ReadLimit > 0 && want > f->ReadLimit) want = f->ReadLimit;
    const int64_t size = int64_t(f->Bytes.size());
    const int64_t left = f->Position < size ? size - f->Position : 0;
    const int64_t got = std::min(left, want);
    if (got > 0) std::memcpy(buffer, f->Bytes.data() + f->Position, size_t(got));
    f->Position += got;
    return int32_t(got);
}

// Any origin but 0 counts from the current position. A target before the start becomes 0, while
// one past the end is kept and makes later reads answer 0.
int32_t MemorySeek(FLTCLIPDATA* record, int32_t offset, int32_t origin) {
    MemoryFile* f = FileOf(record);
    ++f->Seeks;
    f->Position = (origin == 0 ? 0 : f->Position) + offset;
    if (f->Position < 0) f->Position = 0;
    return 1;
}

}  // namespace

void MemoryFile::Attach(FLTCLIPDATA& record) {
    MemoryFile* self = this;
    // FileSize is taken here, so Bytes must be filled before the call.
    std::memcpy(record.HostBytes56, &self, sizeof self);
    record.ReadProc = &MemoryRead;
    record.SeekProc = &MemorySeek;
    record.FileSize = uint32_t(Bytes.size());
}

ReaderRig::ReaderRig(std::vector<uint8_t> bytes, int32_t readLimit, int32_t width, int32_t bitsPerPixel) {
    File.Bytes = std::move(bytes);
    File.ReadLimit = readLimit;
    File.Attach(Record);
    Record.Width = width;
    Record.BitsPerPixel = bitsPerPixel;
    Created = CreateByteReader(&Record, Reader);
}

ReaderRig::~ReaderRig() { ReleaseByteReader(Reader); }

// In the true-colour layout, 5 pixels with a pattern length of 3 take 15 bytes; in planes, 9
// pixels on 4 planes take 2 * 4 = 8.
int32_t LineKind::LineBytes() const {
    if (BitsPerPixel == 24 && Planes != 24) return PatternLength * Width;
    return (Width + 7) / 8 * Planes;
}

int32_t LineKind::Unit() const { return BitsPerPixel == 24 && Planes != 24 ? PatternLength : 1; }

DecoderRig::DecoderRig(const LineKind& kind, std::vector<uint8_t> records, int32_t readLimit) : kind_(kind) {
    File.Bytes = std::move(records);
    File.ReadLimit = readLimit;
    File.Attach(Record);
    Record.Width = kind.Width;
    Record.BitsPerPixel = kind.BitsPerPixel;
    Record.FilterData = &State;
    if (CreateByteReader(&Record, State.Reader) != ErrNone) State.Reader = nullptr;
    State.Planes = kind.Planes;
    State.PatternLength = kind.PatternLength;
    State.PixelBits = kind.BitsPerPixel;
    State.ImageWidth = kind.Width;
    State.ScanLineBytes = (kind.Width + 7) / 8 * kind.Planes;
    State.RemainingBytes = int32_t(File.Bytes.size());
    const size_t line = size_t(kind.LineBytes());
    // The decoder gets the zeroed middle; the 64 bytes of 0xA5 on either side reveal a write
    // outside it.
    row_.assign(line + 2 * Guard, 0xA5);
    scan_.assign(line + 2 * Guard, 0xA5);
    std::fill(row_.begin() + Guard, row_.end() - Guard, 0);
    std::fill(scan_.begin() + Guard, scan_.end() - Guard, 0);
    State.RowBuffer = row_.data() + Guard;
    State.ScanLineBuffer = scan_.data() + Guard;
}

DecoderRig::~DecoderRig() {
    ReleaseByteReader(State.Reader);
    HeapRelease(State.PatternBuffer);
}

std::vector<uint8_t> DecoderRig::Line() {
    lastResult_ = DecodeScanLine(&Record);
    const LineTarget t = LineTargetOf(State);
    return std::vector<uint8_t>(t.Bytes, t.Bytes + t.Length);
}

bool DecoderRig::GuardsIntact() const {
    for (const auto* buffer : {&row_, &scan_}) {
        for (size_t i = 0; i < Guard; ++i)
            if ((*buffer)[i] != 0xA5 || (*buffer)[buffer->size() - 1 - i] != 0xA5) return false;
    }
    return true;
}

std::string RowsDiff(const std::vector<std::vector<uint8_t>>& got, const std::vector<std::vector<uint8_t>>& want) {
    std::ostringstream s;
    if (got.size() != want.size()) s << "rows: got " << got.size() << ", want " << want.size() << "\n";
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] == want[i]) continue;
        // If one row is a prefix of the other, this stops at the shorter length.
        size_t at = 0;
        while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at]) ++at;
        s << "row " << i << " differs at byte " << at << "\n  got  " << HexString(got[i]) << "\n  want "
          << HexString(want[i]) << "\n";
        break;
    }
    return s.str();
}

}  // namespace quarl::test
