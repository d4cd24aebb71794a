// Buffered reading of the import source through the host's ReadProc and
// SeekProc.
//
// Between calls the host's file position lies just after the last byte in
// the buffer, which holds ValidBytes consecutive bytes of the file. Every
// refill reads a whole buffer at the current file position; a host may
// answer with fewer bytes than asked for, and only an answer of nothing
// counts as the end of the data. No read returns a failure: a refill that
// brings nothing stores ErrRead into the record's ErrorCode (never cleared
// here) and the request is served from what the buffer holds, zero bytes for
// ReadByte. Callers test ErrorCode. That stored code is no internal result
// but the record's failure memory, which the host sees (and may set itself,
// in its ReadProc or SeekProc, with the same effect): the decoder fails at
// the next fetch on any nonzero ErrorCode, and every later line of the
// import too, so it cannot become a returned code without changing what a
// host observes. Only the construction reports its failure by the filter's
// internal convention, a returned ErrCode.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"

struct ByteReader {
    FLTCLIPDATA* Record;
    uint8_t* ByteReaderBuffer;  // Capacity bytes, owned by the reader
    int32_t Position;           // next byte to serve; may leave 0..ValidBytes-1
    int32_t Capacity;
    int32_t ValidBytes;  // bytes the last ReadProc call delivered
};

// Builds a reader for `record` and fills its buffer from the start of the
// file. Capacity is two rows of the Width and BitsPerPixel the record holds
// at that moment, and at least 2048 bytes. ErrNone with the reader in
// `created`; ErrNoMemory, with `created` null and nothing stored nor read,
// when the object or its buffer cannot be sized or allocated (a half-built
// object is released). A first refill that brings nothing is no failure
// here: it stores ErrRead, and the zero-filled buffer serves zeros.
[[nodiscard]] ErrCode CreateByteReader(FLTCLIPDATA* record, ByteReader*& created);
// Releases the buffer, then the object; null is ignored.
void ReleaseByteReader(ByteReader* reader);

// Out of line: refills the buffer and serves the next byte.
uint8_t ReadByteRefill(ByteReader& reader);

// The decoder's innermost operation: one comparison and one load while the
// buffer lasts.
inline uint8_t ReadByte(ByteReader& reader) {
    if (reader.Position < reader.ValidBytes) return reader.ByteReaderBuffer[reader.Position++];
    return ReadByteRefill(reader);
}

// Copies the next `count` bytes to `destination`, refilling as needed.
void ReadBlock(ByteReader& reader, uint8_t* destination, int32_t count);
// Moves Position by `delta`, then serves the byte there (seeking the file
// when it lies outside the buffer).
uint8_t ByteAt(ByteReader& reader, int32_t delta);
// The next two bytes as a big-endian word.
uint16_t ReadWordBE(ByteReader& reader);
