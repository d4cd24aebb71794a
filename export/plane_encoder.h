// The plane row encoder: one plane row of B bytes into solid runs, pattern
// runs and bit strings, in one greedy pass that tries the three in that
// order at each place.
//
//   solid run    one byte: 80 for FF bytes, 00 for 00 bytes, | count 1-127
//   pattern run  00, count 1-255, then the P pattern bytes
//   bit string   80, count 1-255, then count bytes of the row
//
// No count is ever 0 and no record reaches past the end of the row. The
// output area is the caller's: at most 2B + 1 bytes with P = 1 (only a bit
// string that ends the row costs more than twice what it covers, by one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Encodes `row` (B = row.size() bytes) with pattern length `patternLength`
// (>= 1) at `out`; the number of bytes written, 0 for an empty row.
[[nodiscard]] int32_t EncodePlaneRow(uint8_t* out, std::span<const uint8_t> row, int32_t patternLength);

// The three emit steps. Each writes its records at `out`, moves `cursor`
// past the row bytes covered, adds the bytes written to `emitted` and
// returns the output position after them. EmitSolidRun hands the item to
// EmitPatternRun when no solid run applies, and EmitPatternRun to
// EmitBitString when no pattern run does, with the cursor unchanged.
[[nodiscard]] uint8_t* EmitSolidRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                                    int32_t patternLength);
[[nodiscard]] uint8_t* EmitPatternRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                                      int32_t patternLength);
[[nodiscard]] uint8_t* EmitBitString(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                                     int32_t patternLength);

// The room around a plane row that the caller vouches for: `Output` bytes
// writable from the output position, and `ReadSlack` readable bytes after
// the row's last. The records themselves always fit in the caller's 2B + 1
// bytes; with more room than the records, the vector paths may also write
// past them, up to `Output` bytes from the output position, bytes that are
// no part of the count returned (a later plane's records overwrite them).
// EncodePlaneRow without a room gives none, {0, 0}: nothing but the records
// is written, and only the row is read, as the 1-bit exports need (their
// row is the host's).
struct PlaneRowRoom {
    size_t Output;
    size_t ReadSlack;
};
// The read slack with which the vector paths copy every short bit string
// as one fixed-size block, up to the row's end (plane_encoder_simd.cpp);
// less is allowed and only slower near the row's end.
constexpr size_t PlaneRowReadSlack = 64;
[[nodiscard]] int32_t EncodePlaneRow(uint8_t* out, std::span<const uint8_t> row, int32_t patternLength,
                                     PlaneRowRoom room);

// The encoder for P = 1 (the pattern length every export writes) by one
// path each, the same records from each. The scalar path scans the row a
// 64-bit word at a time; on x86 the SSE2 path scans 16 bytes at a time and
// the AVX2 path 32, each chosen at run time when the CPU has it
// (plane_encoder_simd.cpp). EncodePlaneRow takes the fastest path, unless
// QUARL_EXPORT_SIMD names one as for the eight-plane split
// (export/plane_split.h): "scalar", "ssse3" (this SSE2 path) or "avx2".
using BytePatternRowEncoder = int32_t (*)(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room);
int32_t EncodeBytePatternRowScalar(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room);
bool Sse2PlaneRowEncoderAvailable();
int32_t EncodeBytePatternRowSse2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room);
bool Avx2PlaneRowEncoderAvailable();
int32_t EncodeBytePatternRowAvx2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room);
BytePatternRowEncoder FastestBytePatternRowEncoder();
