// FilterCodeOpen: the session state, the reader, the header, the depth, the
// default palette and the image description.
#include "abi/compression_name.h"
#include "abi/entry_result.h"
#include "abi/error_codes.h"
#include "import/import.h"
#include "import/import_header.h"
#include "import/read_state.h"
#include "platform/heap.h"

namespace {

// The header length the remaining-bytes estimate assumes.
constexpr uint32_t LongHeaderBytes = 18;

// A failure after the state hangs on FilterData: the session keeps the code,
// so that a later open or import fails with it again.
ErrCode FailOpen(ImgReadState* state, ErrCode code) {
    state->OpenFailure = code;
    return code;
}

// Compatibility: the estimate of the image data starts at FileSize - 18,
// the length of a nine-word header, whatever the header's length; eight-word
// files count 2 bytes fewer than they hold. The row loops let a decoding
// failure pass while the estimate is positive. The difference is taken in
// 32 bits and wraps: a FileSize of 2^31 + 18 or more starts the estimate
// negative (2^31 + 18 gives INT32_MIN, 2^32 - 1 gives -19), so such a file
// cut short ends the import at its first failing scan line, as one whose
// estimate is spent. Unsigned arithmetic makes the wrap defined, and the
// conversion to i32 keeps the low 32 bits.
int32_t InitialRemainingBytes(uint32_t fileSize) { return int32_t(fileSize - LongHeaderBytes); }

}  // namespace

ErrCode OpenSession(FLTCLIPDATA* record) {
    if (record->FilterData != nullptr) {
        // Opened already. An open that succeeded answers ErrNone without
        // reading. A session whose open failed has no checked header and
        // perhaps no reader: succeeding would let the import decode from it, so a
        // second open fails again with the first one's code, and the import
        // that opens first then does nothing. Close releases the session.
        return ReadStateOf(record)->OpenFailure;
    }
    auto* state = static_cast<ImgReadState*>(HeapAllocZero(sizeof(ImgReadState)));
    if (state == nullptr) return ErrNoMemory;
    record->FilterData = state;

    // Sized from the Width and BitsPerPixel the host left in the record.
    if (const ErrCode code = CreateByteReader(record, state->Reader)) return FailOpen(state, code);

    ImgHeader header{};
    for (int word = WordVersion; word <= WordLineCount; ++word) header[word] = ReadWordBE(*state->Reader);
    if (header[WordHeaderLength] == LongHeaderWords) header[WordColourMode] = ReadWordBE(*state->Reader);
    // A file that ends inside its header is judged on the zeros the reader
    // served; ErrBadFormat then replaces its ErrRead.
    if (!IsAcceptedImportHeader(header)) return FailOpen(state, ErrBadFormat);

    const int32_t bits = ImportBitsPerPixel(header);
    if (bits == 0) return FailOpen(state, ErrBadFormat);
    record->BitsPerPixel = bits;
    record->SourceBitsPerPixel = bits;

    const uint16_t headerLength = header[WordHeaderLength];
    const uint16_t colourMode = headerLength == LongHeaderWords ? header[WordColourMode] : 0;
    state->RemainingBytes = InitialRemainingBytes(record->FileSize);
    if (bits <= 8) {
        const int32_t entries = 1 << bits;
        record->PaletteCount = entries;
        auto* palette = static_cast<Colour*>(HeapAllocZero(size_t(entries) * sizeof(Colour)));
        if (palette == nullptr) return FailOpen(state, ErrNoMemory);
        record->Palette = palette;
        FillDefaultPalette(palette, entries, headerLength, colourMode);
    } else {
        record->PaletteCount = 0;  // Palette stays as it was
    }

    record->XResolution = ImportResolution;
    record->YResolution = ImportResolution;
    state->HeaderLength = headerLength;
    state->ColourMode = colourMode;
    state->Planes = header[WordPlanes];
    state->PatternLength = header[WordPatternLength];
    state->TopDownRows = 0;
    record->Width = header[WordLineWidth];
    record->Height = header[WordLineCount];
    record->DescWord12 = 1;
    record->DescWord16 = 1;
    record->DescWord200 = 1;
    record->DescWord52 = 1;
    record->DescWord204 = 0;
    SetCompressionTypeName(record);
    return ErrNone;
}

int32_t OpenImage(FLTCLIPDATA* record) { return EntryResult(record, OpenSession(record)); }

void ReleaseReadState(FLTCLIPDATA* record) {
    ImgReadState* state = ReadStateOf(record);
    if (state == nullptr) return;
    ReleaseByteReader(state->Reader);  // its buffer, then the object
    HeapRelease(state->BufferBlock);
    HeapRelease(state->PatternBuffer);
    HeapRelease(state);
    record->FilterData = nullptr;
}
