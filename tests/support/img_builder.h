// Building IMG files for tests and benchmarks, without googletest: hex
// fixtures, a file from header words and data, and a record writer that
// keeps a model of what its records produce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::test {

// "80 03 12 00 34" -> bytes. Spaces, commas and line breaks are ignored;
// "x3" after a byte repeats it ("00x127" is 127 zero bytes).
std::vector<uint8_t> Hex(std::string_view text);
// bytes -> "80 03 12 00 34".
std::string HexString(std::span<const uint8_t> bytes);

// An IMG file: the header words (the first `words.size()` words, big-endian)
// followed by `data`.
std::vector<uint8_t> ImgFile(std::span<const uint16_t> words, std::span<const uint8_t> data);
std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::span<const uint8_t> data);
std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::string_view dataHex);

// One item of a record stream as the model sees it: the bytes a record
// produces, or a vertical replication count.
struct ModelItem {
    std::vector<uint8_t> Bytes;
    int32_t Replication = -1;  // >= 0: a replication record with this count
};

// The scan lines (one entry per image row) that a stream of items gives
// with lines of `lineBytes` bytes: the items' bytes cut into lines; a
// replication record makes its line count n times, unless a record of the
// same line runs on into the next line.
std::vector<std::vector<uint8_t>> ModelRows(const std::vector<ModelItem>& items, int32_t lineBytes, int32_t rows);

// Encodes items as records, choosing record kinds by what they produce;
// `unit` is U (solid-run and bit-string counts), `patternLength` P.
struct RecordWriter {
    int32_t Unit = 1;
    int32_t PatternLength = 1;
    std::vector<uint8_t> Out;
    std::vector<ModelItem> Items;
    // Off: Items stays empty (large generated files need no model).
    bool KeepModel = true;

    void Solid(bool set, int32_t units);                             // 1 to 127 units
    void Pattern(std::span<const uint8_t> pattern, int32_t copies);  // P bytes, 1 to 255
    void Bits(std::span<const uint8_t> bytes);                       // a multiple of U, up to 255 U
    void Replication(int32_t count);
    void Padding(int32_t bytes);  // no-op records (80 00, 00 00 7E), 0 or at least 2 bytes
};

}  // namespace quarl::test
