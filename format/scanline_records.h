// Scan-line records. U is the count unit: 1 in the planar layout, P (3) in
// the true-colour layout.
//
//   00 n p..      pattern run       the P pattern bytes n times (n 1-255)
//   00 00 FF n    replication       the scan line counts as n rows (0, 1: one)
//   00 00 x       (x != FF)         no record: three bytes, nothing produced
//   80 n b..      bit string        the n x U following bytes unchanged
//   01 .. 7F      solid run, clear  (b & 7F) x U bytes of 00
//   81 .. FF      solid run, set    (b & 7F) x U bytes of FF
#pragma once

#include <cstdint>

constexpr uint8_t PatternRunTag = 0x00;      // 00000000, count and pattern follow
constexpr uint8_t BitStringTag = 0x80;       // 10000000, count and bytes follow
constexpr uint8_t ReplicationMarker = 0xFF;  // 00 00 FF n
constexpr uint8_t SolidSetBit = 0x80;        // 1xxxxxxx: run of FF bytes
constexpr uint8_t SolidCountMask = 0x7F;     // x1111111: run length

constexpr int MaxSolidRun = 127;     // units per solid-run record
constexpr int MaxPatternRun = 255;   // copies per pattern-run record
constexpr int MaxBitString = 255;    // units per bit-string record
constexpr int MaxReplication = 255;  // scan lines per replication record

// B, the bytes of one plane row of W pixels: (W + 7) / 8, in 64 bits so that
// any 32-bit width passes.
constexpr int64_t PlaneRowBytes(int64_t width) { return (width + 7) / 8; }
