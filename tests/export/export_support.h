// Helpers for the export tests: a strict reader of the records a writer of
// this filter may produce (planar plane rows and true-colour lines), host
// images built from a seeded generator, and the palettes by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace quarl::test {

// Reads records from `records` at `*pos` until `bytes` bytes (planar, unit 1)
// or `pixels` pixels (true colour, unit 3) are produced. Refuses what this
// filter never writes: a count of 0, a record that reaches past the row or
// line, a replication record. On refusal returns false with the reason.
bool ReadPlaneRow(std::span<const uint8_t> records, size_t* pos, int32_t bytes, int32_t patternLength,
                  std::vector<uint8_t>* out, std::string* error);
bool ReadTrueColourLine(std::span<const uint8_t> records, size_t* pos, int32_t pixels, int32_t patternLength,
                        std::vector<uint8_t>* out, std::string* error);

// Row bytes that compress in every way: runs of 00, FF and other bytes of
// random lengths (some over 255), and stretches of distinct bytes.
std::vector<uint8_t> RandomRunsRow(std::mt19937& rng, size_t bytes, std::span<const uint8_t> alphabet);

// Encoders write into an output area filled with OutputFill and must leave every
// byte past their result alone. The filled area, and whether any byte at
// or after `used` was touched.
constexpr uint8_t OutputFill = 0xCD;
inline std::vector<uint8_t> OutputArea(size_t bytes) { return std::vector<uint8_t>(bytes, OutputFill); }
inline bool TouchedPast(const std::vector<uint8_t>& area, size_t used) {
    for (size_t i = used; i < area.size(); ++i)
        if (area[i] != OutputFill) return true;
    return false;
}

// A GetRowProc source (Host::RowSource) for `image` that writes only the
// bytes of each row that are not 0, padding included: a host that counts on
// the filter zeroing the buffer before every fetch, as the contract says,
// and leaves the rest of it as the filter handed it over.
std::function<void(int32_t, uint8_t*, int32_t)> NonZeroBytesOnly(Picture image);

// Named palettes for the host image.
std::vector<Colour> PaletteOf(std::span<const Colour> table);
std::vector<Colour> GreyRamp256Palette(int entries = 256);

// The bytes of every Write call the host logged, in order.
std::vector<std::vector<uint8_t>> Writes(const Host& host);
// The percent of every Write call.
std::vector<int32_t> WritePercents(const Host& host);
// The host rows GetRowProc was asked for, in order.
std::vector<int32_t> FetchedRows(const Host& host);

}  // namespace quarl::test
