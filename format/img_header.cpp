/*
 * Converts between header bytes and words by shifts, one byte at a time, so neither alignment nor
 * the machine's byte order matters.
 */
#include "format/img_header.h"

#include <algorithm>

int32_t LoadImgHeader(std::span<const uint8_t> bytes, ImgHeader& header) {
    header = ImgHeader{};
    const int32_t words = int32_t(std::min<size_t>(bytes.size() / 2, LongHeaderWords));
    for (int32_t n = 1; n <= words; ++n) header[n] = uint16_t(bytes[2 * (n - 1)] << 8 | bytes[2 * (n - 1) + 1]);
    return words;
}

int32_t StoreImgHeader(const ImgHeader& header, int32_t words, std::span<uint8_t, MaxImgHeaderBytes> bytes) {
    // Keeps the loop inside the 18-byte span and the nine words; a negative count stores nothing
    // and returns 0.
    words = std::clamp<int32_t>(words, 0, LongHeaderWords);
    for (int32_t n = 1; n <= words; ++n) {
        bytes[2 * (n - 1)] = uint8_t(header[n] >> 8);
        bytes[2 * (n - 1) + 1] = uint8_t(header[n]);
    }
    return 2 * words;
}
