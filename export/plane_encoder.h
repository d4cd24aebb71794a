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
