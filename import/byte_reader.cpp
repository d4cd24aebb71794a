#include "import/byte_reader.h"

#include <cstring>

#include "abi/error_codes.h"
#include "abi/host_rows.h"
#include "platform/heap.h"

namespace {

constexpr int64_t MinimumCapacity = 2048;

// Two rows' worth of pixels of the image the host described before open, and
// at least 2048 bytes; -1 when that cannot be a buffer size. The host's
// values are arbitrary here, so the arithmetic is exact. The stride is
// rounded up to a multiple of 4 before its sign is looked at: a
// Width x BitsPerPixel from -38 to -15 (a host's default Width of -1 at
// 16, 24 or 32 bits) gives a stride of 0 and the 2048 bytes. A stride
// below 0 (which the format's unsigned comparison makes huge) or one
// beyond 32 bits cannot be sized.
int64_t ReaderCapacity(int32_t width, int32_t bitsPerPixel) {
    const int64_t bits = int64_t(width) * int64_t(bitsPerPixel);
    const int64_t stride = HostRowStride(bits);  // rounded before its sign is looked at
    if (stride < 0) return -1;
    const int64_t twoRows = 2 * stride;
    if (twoRows > INT32_MAX) return -1;
    return twoRows < MinimumCapacity ? MinimumCapacity : twoRows;
}

// Reads a whole buffer at the current file position. A host that answers
// with less than nothing, or claims more than it was asked for, is taken at
// what the buffer can hold.
bool Refill(ByteReader& reader) {
    FLTCLIPDATA* record = reader.Record;
    int32_t got = record->ReadProc(record, reader.ByteReaderBuffer, reader.Capacity);
    if (got < 0) got = 0;
    if (got > reader.Capacity) got = reader.Capacity;
    reader.ValidBytes = got;
    return got > 0;
}

// Before a sequential refill: a relative request (ReadWordBE over a buffer
// of a single byte) can leave Position past the buffer's end; the bytes in
// between are skipped in the file, so that the refill starts at the byte
// Position names. Without this relative seek the refill would read at the
// file position, which lies before that byte, and serve a byte of the word
// a second time: the one case where a refill does not simply read on.
void SkipPastBuffer(ByteReader& reader) {
    if (reader.Position > reader.ValidBytes)
        reader.Record->SeekProc(reader.Record, reader.Position - reader.ValidBytes, 1);
}

void StoreReadFailure(ByteReader& reader) { reader.Record->ErrorCode = ErrRead; }

}  // namespace

ErrCode CreateByteReader(FLTCLIPDATA* record, ByteReader*& created) {
    created = nullptr;
    const int64_t capacity = ReaderCapacity(record->Width, record->BitsPerPixel);
    auto* reader = static_cast<ByteReader*>(HeapAllocZero(sizeof(ByteReader)));
    if (reader == nullptr || capacity < 0) {
        HeapRelease(reader);
        return ErrNoMemory;
    }
    reader->Record = record;
    reader->Position = 0;
    reader->Capacity = int32_t(capacity);
    reader->ByteReaderBuffer = static_cast<uint8_t*>(HeapAllocZero(size_t(capacity)));
    if (reader->ByteReaderBuffer == nullptr) {
        HeapRelease(reader);
        return ErrNoMemory;
    }
    record->SeekProc(record, 0, 0);
    if (!Refill(*reader)) StoreReadFailure(*reader);  // the zero-filled buffer serves zeros
    created = reader;
    return ErrNone;
}

void ReleaseByteReader(ByteReader* reader) {
    if (reader == nullptr) return;
    HeapRelease(reader->ByteReaderBuffer);
    HeapRelease(reader);
}

uint8_t ReadByteRefill(ByteReader& reader) {
    if (reader.Position < reader.ValidBytes) return reader.ByteReaderBuffer[reader.Position++];
    SkipPastBuffer(reader);
    if (!Refill(reader)) {
        // Nothing was read: the buffer is empty at the current file position.
        reader.Position = 0;
        StoreReadFailure(reader);
        return 0;
    }
    reader.Position = 0;
    return reader.ByteReaderBuffer[reader.Position++];
}

void ReadBlock(ByteReader& reader, uint8_t* destination, int32_t count) {
    while (count > 0) {
        const int32_t available = reader.ValidBytes - reader.Position;
        if (available >= count) {
            std::memcpy(destination, reader.ByteReaderBuffer + reader.Position, size_t(count));
            reader.Position += count;
            return;
        }
        if (available > 0) {
            std::memcpy(destination, reader.ByteReaderBuffer + reader.Position, size_t(available));
            destination += available;
            count -= available;
            reader.Position = reader.ValidBytes;
        }
        // A short answer is no end of file: a host may answer with fewer
        // bytes than asked for in the middle of a file, and the rest is
        // asked for again. Only a refill that brings nothing ends the
        // request, with ErrRead and the rest of the destination left as it
        // was. At the real end of a file that delivers the bytes there are
        // and stores ErrRead, as stopping at the first short refill that
        // cannot cover the rest would; it can cost one more ReadProc call,
        // answered with nothing.
        SkipPastBuffer(reader);
        const bool filled = Refill(reader);
        reader.Position = 0;
        if (!filled) {
            StoreReadFailure(reader);
            return;
        }
    }
}

uint8_t ByteAt(ByteReader& reader, int32_t delta) {
    reader.Position += delta;
    if (reader.Position >= 0 && reader.Position < reader.ValidBytes) return reader.ByteReaderBuffer[reader.Position++];
    // The byte lies outside the buffer: move the file there and refill.
    FLTCLIPDATA* record = reader.Record;
    record->SeekProc(record, reader.Position - reader.ValidBytes, 1);
    if (!Refill(reader)) StoreReadFailure(reader);
    reader.Position = 1;
    return reader.ByteReaderBuffer[0];
}

uint16_t ReadWordBE(ByteReader& reader) {
    // Low byte first, then back for the high byte: a word that straddles the
    // buffer's end costs two refills but comes out right, with Position just
    // past it.
    const uint8_t low = ByteAt(reader, +1);
    const uint8_t high = ByteAt(reader, -2);
    reader.Position += 1;
    return uint16_t(high * 256 + low);
}
