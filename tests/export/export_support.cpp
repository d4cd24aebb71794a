/*
 * Turns encoded records back into row bytes, so that tests can compare what was written with what
 * was meant. One reader serves planar rows and true-colour lines, which differ in the unit their
 * counts are in. It appends to the caller's output and moves the caller's position on, so
 * consecutive rows can be read from one buffer. The rest makes input, such as random rows, sparse
 * host rows and palettes, and pulls the logged writes and row fetches out of a Host.
 */
#include "tests/export/export_support.h"

#include "format/palettes.h"

namespace quarl::test {

namespace {

// One record: `unit` is the count unit of solid runs and bit strings.
bool ReadRecords(std::span<const uint8_t> r, size_t* pos, int32_t want, int32_t unit, int32_t patternLength,
                 std::vector<uint8_t>* out, std::string* error) {
    // The position moves only once a record has been accepted in full, so the message gives the
    // start of the record that was refused.
    auto fail = [&](const std::string& why) {
        *error = why + " at record byte " + std::to_string(*pos);
        return false;
    };
    // Counted from what out already holds, so rows can pile up in one vector. After a refusal the
    // bytes of the records before it stay there.
    const size_t target = out->size() + size_t(want);
    while (out->size() < target) {
        const size_t left = target - out->size();
        if (*pos >= r.size()) return fail("records end early");
        const uint8_t tag = r[*pos];
        if (tag == 0x00) {
            if (*pos + 1 >= r.size()) return fail("pattern run cut off");
            const uint8_t n = r[*pos + 1];
            if (n == 0) return fail("replication record or empty pattern run");
            if (*pos + 2 + size_t(patternLength) > r.size()) return fail("pattern cut off");
            // A pattern run counts repeats of the pattern, not units: with a pattern of 3 bytes, a
            // count of 2 gives 6 bytes.
            if (size_t(n) * size_t(patternLength) > left) return fail("pattern run past the end");
            for (int c = 0; c < n; ++c)
                out->insert(out->end(), r.begin() + long(*pos + 2), r.begin() + long(*pos + 2 + size_t(patternLength)));
            *pos += 2 + size_t(patternLength);
        } else if (tag == 0x80) {
            if (*pos + 1 >= r.size()) return fail("bit string cut off");
            const size_t n = r[*pos + 1];
            if (n == 0) return fail("empty bit string");
            // The count is in units: 2 means 2 bytes in a plane row but 6 in a true-colour line.
            if (n * size_t(unit) > left) return fail("bit string past the end");
            if (*pos + 2 + n * size_t(unit) > r.size()) return fail("bit string bytes cut off");
            out->insert(out->end(), r.begin() + long(*pos + 2), r.begin() + long(*pos + 2 + n * size_t(unit)));
            *pos += 2 + n * size_t(unit);
        } else {
            // The low seven bits are the count and the top bit the value: 85 is five units of FF,
            // 05 five units of 00. Tags 00 and 80 were taken above, so the count is at least 1 and
            // the loop moves on.
            const size_t n = size_t(tag & 0x7F) * size_t(unit);
            if (n > left) return fail("solid run past the end");
            out->insert(out->end(), n, (tag & 0x80) ? 0xFF : 0x00);
            *pos += 1;
        }
    }
    // No record may pass the target, so out ends exactly there and the position rests on the first
    // record of the next row.
    return true;
}

}  // namespace

bool ReadPlaneRow(std::span<const uint8_t> records, size_t* pos, int32_t bytes, int32_t patternLength,
                  std::vector<uint8_t>* out, std::string* error) {
    return ReadRecords(records, pos, bytes, 1, patternLength, out, error);
}

bool ReadTrueColourLine(std::span<const uint8_t> records, size_t* pos, int32_t pixels, int32_t patternLength,
                        std::vector<uint8_t>* out, std::string* error) {
    return ReadRecords(records, pos, 3 * pixels, 3, patternLength, out, error);
}

// Mixes four kinds of stretch at random until the row has exactly the bytes asked for, each one
// cut to the room left. The alphabet must not be empty, since the upper bound of the index is its
// size less one.
std::vector<uint8_t> RandomRunsRow(std::mt19937& rng, size_t bytes, std::span<const uint8_t> alphabet) {
    std::vector<uint8_t> row;
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> shortLength(1, 4);
    std::uniform_int_distribution<int> longLength(100, 600);
    std::uniform_int_distribution<int> anyByte(0, 255);
    while (row.size() < bytes) {
        const size_t left = bytes - row.size();
        switch (kind(rng)) {
        case 0:  // a short run of one byte
            row.insert(row.end(), std::min<size_t>(left, size_t(shortLength(rng))), alphabet[pick(rng)]);
            break;
        case 1:  // a long run
            // Up to 600 bytes, more than a one-byte count can hold, so an encoder has to split the
            // run.
            row.insert(row.end(), std::min<size_t>(left, size_t(longLength(rng))), alphabet[pick(rng)]);
            break;
        case 2:  // distinct-ish bytes
            for (int i = shortLength(rng) * 3; i > 0 && row.size() < bytes; --i) row.push_back(uint8_t(anyByte(rng)));
            break;
        default:  // single bytes from the alphabet (lone 00 and FF)
            row.push_back(alphabet[pick(rng)]);
            break;
        }
    }
    return row;
}

std::function<void(int32_t, uint8_t*, int32_t)> NonZeroBytesOnly(Picture image) {
    // std::function may be copied, so the picture is held by a shared pointer: copies share one
    // image, which lives as long as the last of them.
    auto source = std::make_shared<const Picture>(std::move(image));
    return [source](int32_t hostRow, uint8_t* buffer, int32_t bytesPerRow) {
        const uint8_t* row = source->Row(hostRow);
        for (int32_t i = 0; i < bytesPerRow; ++i)
            if (row[i] != 0) buffer[i] = row[i];
    };
}

std::vector<Colour> PaletteOf(std::span<const Colour> table) { return {table.begin(), table.end()}; }

std::vector<Colour> GreyRamp256Palette(int entries) {
    std::vector<Colour> p;
    for (int i = 0; i < entries; ++i) p.push_back(GreyRamp256Entry(i));
    return p;
}

std::vector<std::vector<uint8_t>> Writes(const Host& host) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& c : host.CallsOf(Callback::Write)) out.push_back(c.Data);
    return out;
}

std::vector<int32_t> WritePercents(const Host& host) {
    std::vector<int32_t> out;
    // The meaning of Args[1] depends on the callback: the percent for Write, the host row for
    // GetRow.
    for (const auto& c : host.CallsOf(Callback::Write)) out.push_back(c.Args[1]);
    return out;
}

std::vector<int32_t> FetchedRows(const Host& host) {
    std::vector<int32_t> out;
    for (const auto& c : host.CallsOf(Callback::GetRow)) out.push_back(c.Args[1]);
    return out;
}

}  // namespace quarl::test
