// Short records of the planar layout (count unit 1) decoded with stores of
// fixed-size blocks, for the pages whose records cover a few bytes each.
//
// A record loop that writes exactly the bytes of each record branches on
// its size (a store of 1, 2, 4, 8 or 16 bytes) besides its kind, and the
// sizes of a dense page change from record to record. Here every solid
// run, bit string and pattern run of one byte is one block store of 16 or
// 32 bytes, taken from the input (bit strings) or from a block of the fill
// byte (runs), chosen without a branch; a record longer than a block
// repeats the store. The bytes past a record's end that a store covers are
// rewritten by the next record, and those past the last record's end are
// slack: the output is a scratch line of the decoder's own (on its stack,
// never the target buffer), whose produced bytes are then copied into the
// target. A target written past its records would show those bytes where a
// line fails (input cut short: the row goes out as the records left it)
// and in the buffer block's parts behind the line, which hold other rows.
//
// Input is read up to RecordBlockReach bytes past a record's end, and the
// first RecordBlockHeader bytes of a record, never past `reach`: a record
// is taken only when that much lies ahead, so that a block load needs no
// check of its own. The bytes between `end` (the valid ones) and `reach`
// (the reader buffer's capacity) are read but never used. The same margin
// on every path: they all stop at the same record.
#pragma once

#include <cstdint>

// What a call took: the first record it left, and the bytes produced.
struct RecordBlocksTaken {
    const uint8_t* Next;
    int32_t Produced;
    // The pattern byte of the last pattern run taken, -1 when none.
    int32_t LastPattern;
};

// Bytes that a call may read past the end of any record it takes (the
// last block of a bit string), and from the start of one it looks at (its
// kind, count and pattern byte); bytes it may write past the last byte it
// produces.
constexpr int32_t RecordBlockReach = 32;
constexpr int32_t RecordBlockHeader = 3;
constexpr int32_t RecordBlockSlack = 32;

// Takes the records from `next` on while each is a solid run, a bit string
// or, when `patterns`, a pattern run (of a pattern of one byte), lies
// wholly before `end`, and fits into what is left of `room` bytes of
// output; stops before the first that is none of these or does not fit
// (00 00 records, pattern runs without `patterns`, empty bit strings). Writes the records'
// bytes to `out`, which must have room + RecordBlockSlack bytes.
using RecordBlockDecoder = RecordBlocksTaken (*)(const uint8_t* next, const uint8_t* end, const uint8_t* reach,
                                                 uint8_t* out, int32_t room, bool patterns);

// The paths. Exact is no block decoder (every record moved by its size,
// the reference the others are held to); Words moves 16 bytes as two
// 64-bit words and runs everywhere; Sse2 (16 bytes) and Avx2 (32 bytes)
// are x86's, chosen at run time.
enum class RecordBlockPath { Exact, Words, Sse2, Avx2 };
constexpr RecordBlockPath AllRecordBlockPaths[] = {RecordBlockPath::Exact, RecordBlockPath::Words,
                                                   RecordBlockPath::Sse2, RecordBlockPath::Avx2};
const char* RecordBlockPathName(RecordBlockPath path);

// True when this CPU has the path (Exact and Words always).
bool RecordBlockPathAvailable(RecordBlockPath path);
// The path's decoder; null for Exact and for a path this CPU lacks.
RecordBlockDecoder RecordBlockDecoderOf(RecordBlockPath path);

// The decoder the scan-line decoder uses: AVX2 in 64-bit builds and SSE2
// in 32-bit ones where the CPU has it (the fastest there), else the next
// path below, unless the environment variable QUARL_DECODER, read once, names one
// ("exact", "words", "sse2", "avx2"; a path this CPU lacks gives the
// next one below it that it has; any other name, exact), or
// UseRecordBlockPath chose one since.
// Apart from these path choices the filter reads nothing of its
// environment; every path hands the host the same bytes through the same
// calls (the variant tables compare them), so a host cannot tell which ran.
RecordBlockDecoder ChosenRecordBlockDecoder();
// For tests: makes the scan-line decoder use `path` (as QUARL_DECODER
// would) until the next call.
void UseRecordBlockPath(RecordBlockPath path);

// The paths' decoders (record_blocks.cpp, record_blocks_sse2.cpp,
// record_blocks_avx2.cpp), and whether this CPU has a SIMD one.
RecordBlocksTaken TakeRecordBlocksWords(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                        int32_t room, bool patterns);
RecordBlocksTaken TakeRecordBlocksSse2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns);
RecordBlocksTaken TakeRecordBlocksAvx2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns);
bool RecordBlocksSimdAvailable(RecordBlockPath path);
