/*
 * Builds byte streams for tests, together with a plain model of what they should expand to. Hex
 * turns fixture text into bytes, and the ImgFile overloads put them behind a run of big-endian
 * header words. RecordWriter appends each encoded record to Out and, while KeepModel is set, the
 * matching expanded bytes or repeat count to Items. ModelRows then lays those items out into rows
 * without ever looking at the encoded bytes.
 */
#include "tests/support/img_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace quarl::test {

// Digit pairs need no separator, and a decimal count after 'x' repeats the byte: "FFx3 00" gives
// FF FF FF 00, while "x0" drops it. An unpaired digit or other stray character aborts the test
// run.
std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    size_t i = 0;
    auto hexValue = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c)) && i + 1 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            const uint8_t b = uint8_t(hexValue(c) * 16 + hexValue(text[i + 1]));
            i += 2;
            size_t repeat = 1;
            if (i < text.size() && text[i] == 'x') {
                ++i;
                size_t n = 0;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    n = n * 10 + size_t(text[i++] - '0');
                repeat = n;
            }
            out.insert(out.end(), repeat, b);
        } else if (c == ' ' || c == ',' || c == '\n' || c == '\t' || c == '|') {
            ++i;
        } else {
            std::fprintf(stderr, "bad hex fixture near \"%.*s\"\n", int(text.size() - i), text.data() + i);
            std::abort();
        }
    }
    return out;
}

std::string HexString(std::span<const uint8_t> bytes) {
    std::string out;
    char buf[4];
    // Four chars hold a space, two digits and the terminator.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

std::vector<uint8_t> ImgFile(std::span<const uint16_t> words, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(2 * words.size() + data.size());
    for (uint16_t w : words) {
        // High byte first whatever the host order: 0x0102 becomes 01 02.
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::span<const uint8_t> data) {
    return ImgFile(std::span<const uint16_t>(words.begin(), words.size()), data);
}

std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::string_view dataHex) {
    const auto data = Hex(dataHex);
    return ImgFile(words, std::span<const uint8_t>(data));
}

// Returns fewer than the requested rows when the items run out, and a partly filled last row is
// dropped.
std::vector<std::vector<uint8_t>> ModelRows(const std::vector<ModelItem>& items, int32_t lineBytes, int32_t rows) {
    std::vector<std::vector<uint8_t>> out;
    size_t next = 0;               // next item
    std::vector<uint8_t> carried;  // bytes of a cut item still owed
    std::vector<uint8_t> line(size_t(lineBytes), 0);
    while (int32_t(out.size()) < rows) {
        int32_t repeat = 0;
        size_t filled = 0;
        auto take = [&](std::vector<uint8_t>& from) {
            const size_t n = std::min(from.size(), size_t(lineBytes) - filled);
            std::copy(from.begin(), from.begin() + ptrdiff_t(n), line.begin() + ptrdiff_t(filled));
            filled += n;
            from.erase(from.begin(), from.begin() + ptrdiff_t(n));
        };
        take(carried);
        while (filled < size_t(lineBytes) && next < items.size()) {
            const ModelItem& item = items[next++];
            if (item.Replication >= 0) {
                // The row itself is the first copy, so a count of 3 leaves 2 extra. Counts of 0
                // and 1 leave an earlier repeat in force.
                if (item.Replication > 1) repeat = item.Replication - 1;
                continue;
            }
            // Nothing is lost here: room left in the line means the previous carried bytes were
            // used up.
            carried = item.Bytes;
            take(carried);
        }
        if (filled < size_t(lineBytes)) break;  // the stream ran out
        // With 4-byte lines, a count of 3 followed by a 6-byte item gives one row, not three; the
        // 2 left-over bytes open the next.
        if (!carried.empty()) repeat = 0;       // the cut record took the slot
        out.push_back(line);
        for (int32_t i = 0; i < repeat && int32_t(out.size()) < rows; ++i) out.push_back(line);
    }
    return out;
}

// The top bit holds the colour and the low seven the length, so units must stay within 1 to 127:
// five set units encode as 0x85. Zero would produce the lead byte of Pattern or Bits.
void RecordWriter::Solid(bool set, int32_t units) {
    Out.push_back(uint8_t((set ? 0x80 : 0x00) | units));
    if (KeepModel) Items.push_back({std::vector<uint8_t>(size_t(units * Unit), set ? 0xFF : 0x00)});
}

void RecordWriter::Pattern(std::span<const uint8_t> pattern, int32_t copies) {
    Out.push_back(0x00);
    // Only the copy count is written; the pattern's length is not, so a reader must already know
    // it.
    Out.push_back(uint8_t(copies));
    Out.insert(Out.end(), pattern.begin(), pattern.end());
    if (!KeepModel) return;
    ModelItem item;
    for (int32_t i = 0; i < copies; ++i) item.Bytes.insert(item.Bytes.end(), pattern.begin(), pattern.end());
    Items.push_back(item);
}

void RecordWriter::Bits(std::span<const uint8_t> bytes) {
    Out.push_back(0x80);
    // The length is counted in units, so the input should be a whole multiple of Unit and at most
    // 255 units.
    Out.push_back(uint8_t(bytes.size() / size_t(Unit)));
    Out.insert(Out.end(), bytes.begin(), bytes.end());
    if (KeepModel) Items.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void RecordWriter::Replication(int32_t count) {
    for (uint8_t b : {0x00, 0x00, 0xFF}) Out.push_back(b);
    Out.push_back(uint8_t(count));
    if (!KeepModel) return;
    ModelItem item;
    item.Replication = count;
    Items.push_back(item);
}

// Adds nothing to Items, so the model's rows stay the same with or without padding.
void RecordWriter::Padding(int32_t bytes) {
    while (bytes > 0) {
        // Taking three bytes here keeps an odd total from ending on a single byte: 7 is written as
        // 2, 3 and 2.
        if (bytes == 3 || bytes == 5) {
            for (uint8_t b : {0x00, 0x00, 0x7E}) Out.push_back(b);
            bytes -= 3;
        } else {
            Out.push_back(0x80);
            Out.push_back(0x00);
            bytes -= 2;
        }
    }
}

}  // namespace quarl::test
