// Hosts that write into the rows they are handed: an in-place conversion
// (bits inverted, blue and red swapped per 3-byte pixel), bytes written
// into the padding, a resampler that writes into its source row. Whatever
// they write, they see exactly the calls and the rows of a host that never
// writes, at every depth, on every path, through vertical replication
// records and rows repeated by resampling. Input that ends early while data
// is still expected keeps the format's rule from the first failing scan
// line on: RowBuffer goes out again as it stands, the host's writes
// included (row_delivery.cpp says why); the calls stay the same.
#include <random>
#include <sstream>

#include "abi/error_codes.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

enum class Writer { None, Invert, SwapBlueRed, Padding, Everything };

const char* WriterName(Writer w) {
    switch (w) {
    case Writer::None: return "none";
    case Writer::Invert: return "inverts every byte";
    case Writer::SwapBlueRed: return "swaps bytes 0 and 2 of every 3";
    case Writer::Padding: return "writes into the padding";
    case Writer::Everything: return "all that, and its resampler inverts its source";
    }
    return "";
}

// The writer of the import running now, and the reference host's own
// callbacks, which the writing ones call first.
struct WritingHost {
    Writer Kind = Writer::None;
    int32_t Bits = 0;
    decltype(FLTCLIPDATA::PutRowProc) PutRow = nullptr;
    decltype(FLTCLIPDATA::ScaleRowProc) ScaleRow = nullptr;
};
WritingHost writing;

// The reference host takes the row (logs and keeps it) and then the host
// converts it in place, as a host that keeps no copy does.
int32_t WritingPutRow(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t pixels, int32_t bytesPerRow,
                      int32_t percent, uintptr_t context) {
    const int32_t goOn = writing.PutRow(data, hostRow, zero, one, pixels, bytesPerRow, percent, context);
    const bool notice = zero == 0 && one == 0 && pixels == 0 && bytesPerRow == 0;
    if (notice || bytesPerRow <= 0) return goOn;
    auto* row = static_cast<uint8_t*>(data);
    const Writer w = writing.Kind;
    if (w == Writer::Invert || w == Writer::Everything)
        for (int32_t i = 0; i < bytesPerRow; ++i) row[i] ^= 0xFF;
    if (w == Writer::SwapBlueRed || w == Writer::Everything)
        for (int32_t i = 0; i + 3 <= bytesPerRow; i += 3) std::swap(row[i], row[i + 2]);
    if (w == Writer::Padding || w == Writer::Everything) {
        const int64_t used = (int64_t(pixels) * writing.Bits + 7) / 8;
        for (int64_t i = used; i < bytesPerRow; ++i) row[i] = 0xA5;
    }
    return goOn;
}

int32_t WritingScaleRow(const void* source, void* destination, int32_t sourceWidth, int32_t width, int16_t bits) {
    const int32_t result = writing.ScaleRow(source, destination, sourceWidth, width, bits);
    if (writing.Kind == Writer::Everything) {
        auto* row = static_cast<uint8_t*>(const_cast<void*>(source));
        for (int64_t i = 0; i < (int64_t(sourceWidth) * bits + 7) / 8; ++i) row[i] ^= 0xFF;
    }
    return result;
}

struct Depth {
    const char* Name;
    uint16_t Planes;
    int32_t Bits;
    int32_t Width;
    uint16_t HeaderLength;  // 8 or 9
    uint16_t ColourMode;    // word 9
    bool TrueColourLayout;
};

const Depth Depths[] = {
    {"1 bit", 1, 1, 37, 8, 0, false},       {"2 planes, grey", 2, 4, 13, 9, 1, false},
    {"3 planes", 3, 4, 11, 8, 0, false},    {"4 planes", 4, 4, 21, 8, 0, false},
    {"6 planes", 6, 8, 10, 9, 1, false},    {"8 planes", 8, 8, 19, 9, 1, false},
    {"24 planes", 24, 24, 11, 8, 0, false}, {"true-colour layout", 1, 24, 9, 9, 3, true},
};

constexpr int32_t Height = 12;

// Random scan lines, some of them repeated by a vertical replication
// record, each plane row (each line of pixels in the true-colour layout)
// written as solid runs, pattern runs and bit strings that stay inside it.
std::vector<uint8_t> MakeFile(const Depth& d, uint32_t seed) {
    std::mt19937 random(seed);
    RecordWriter w;
    w.KeepModel = false;
    const int32_t unit = d.TrueColourLayout ? 3 : 1;
    w.Unit = unit;
    w.PatternLength = unit;
    const int32_t rowUnits = d.TrueColourLayout ? d.Width : (d.Width + 7) / 8;
    const int32_t rowsOfALine = d.TrueColourLayout ? 1 : d.Planes;
    for (int32_t rows = 0; rows < Height;) {
        int32_t n = 1;
        if (random() % 3 == 0 && rows + 2 <= Height) {
            n = 2 + int32_t(random() % uint32_t(std::min(3, Height - rows - 1)));
            w.Replication(n);
        }
        for (int32_t p = 0; p < rowsOfALine; ++p) {
            for (int32_t left = rowUnits; left > 0;) {
                const int32_t k = std::min<int32_t>(left, 1 + int32_t(random() % 6));
                std::vector<uint8_t> bytes(size_t(k * unit));
                for (auto& b : bytes) b = uint8_t(random());
                switch (random() % 3) {
                case 0: w.Solid(random() % 2 == 0, k); break;
                case 1: w.Pattern({bytes.data(), size_t(unit)}, k); break;
                default: w.Bits(bytes); break;
                }
                left -= k;
            }
        }
        rows += n;
    }
    std::vector<uint16_t> words = {1, d.HeaderLength, d.Planes, uint16_t(unit), 85, 85, uint16_t(d.Width), Height};
    if (d.HeaderLength == 9) words.push_back(d.ColourMode);
    return ImgFile(std::span<const uint16_t>(words), w.Out);
}

struct PathCase {
    const char* Name;
    uint32_t Flags;
    std::array<int32_t, 4> Rect;
    bool ZeroPadding;  // every row is 0 past its pixels (the whole row, or a rectangle at the right edge)
};

std::vector<PathCase> PathCases(const Depth& d) {
    const int32_t w = d.Width;
    return {
        {"whole", 0, {0, 0, -1, -1}, true},
        {"clipped from row 2, columns 3 on", 0, {3, 2, w - 4, Height - 3}, d.Bits < 8},
        {"clipped from row 4 to the right edge", 0, {5, 4, w + 20, Height + 5}, true},
        {"resampled up: rows repeated", FlagResample40, {0, 0, w + 9, 2 * Height + 3}, false},
        {"resampled down: lines dropped", FlagResample800, {0, 0, w / 2, Height / 3}, false},
    };
}

// Every call the host saw, in order, with its arguments and the bytes of
// the rows as they were handed over; then the result.
std::vector<std::string> ImportThrough(const std::vector<uint8_t>& file, uint32_t fileSize, const PathCase& path,
                                       Writer kind, std::vector<std::vector<uint8_t>>* rows, int32_t* bits) {
    Host h(BuiltFilter());
    h.SetSource(file);
    FLTCLIPDATA& r = h.Record();
    r.FileSize = fileSize;
    r.Flags = path.Flags;
    std::copy(path.Rect.begin(), path.Rect.end(), r.SourceRect);
    writing = {};
    writing.Kind = kind;
    writing.PutRow = r.PutRowProc;
    writing.ScaleRow = r.ScaleRowProc;
    r.PutRowProc = &WritingPutRow;
    r.ScaleRowProc = &WritingScaleRow;
    std::vector<std::string> log;
    if (h.Open() != 1) {
        log.push_back("open failed " + std::string(ErrName(r.ErrorCode)));
        return log;
    }
    writing.Bits = r.BitsPerPixel;
    *bits = r.BitsPerPixel;
    const int32_t imported = h.Import();
    for (const CallRecord& c : h.Calls) {
        std::ostringstream line;
        line << CallbackName(c.Kind) << (c.StartNotice ? " start" : "");
        for (int32_t a : c.Args) line << " " << a;
        if (c.Kind == Callback::PutRow) line << ": " << HexString(c.Data);
        log.push_back(line.str());
    }
    log.push_back("import " + std::to_string(imported) + ", " + ErrName(r.ErrorCode));
    *rows = h.Rows;
    EXPECT_TRUE(NoViolations(h));
    return log;
}

// The log line of the first ReadProc call that delivered nothing.
size_t FirstEmptyRead(const std::vector<std::string>& log) {
    for (size_t i = 0; i < log.size(); ++i) {
        std::istringstream line(log[i]);
        std::string name;
        int32_t count = 0, got = -1;
        line >> name >> count >> got;
        if (name == "ReadProc" && got == 0) return i;
    }
    return log.size();
}

void WithoutRowBytes(std::vector<std::string>& log, size_t from) {
    for (size_t i = from; i < log.size(); ++i) log[i] = log[i].substr(0, log[i].find(':'));
}

TEST(WritingHost, SeesTheRowsOfAHostThatNeverWrites) {
    for (const Depth& d : Depths) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const std::vector<uint8_t> whole = MakeFile(d, seed);
            for (bool truncated : {false, true}) {
                // Cut short at 40 to 80 % of its data while data is still
                // expected: the failing lines pass over and repeat the row.
                std::vector<uint8_t> file = whole;
                if (truncated) file.resize(18 + (file.size() - 18) * (4 + seed) / 10);
                const uint32_t fileSize = uint32_t(whole.size() + (truncated ? 1000 : 0));
                for (const PathCase& path : PathCases(d)) {
                    const std::string where = std::string(d.Name) + ", seed " + std::to_string(seed) +
                                              (truncated ? ", cut short" : "") + ", " + path.Name;
                    SCOPED_TRACE(where);
                    std::vector<std::vector<uint8_t>> plainRows, rows;
                    int32_t bits = 0;
                    const auto plain = ImportThrough(file, fileSize, path, Writer::None, &plainRows, &bits);
                    ASSERT_EQ(plain.back(), "import 1, ErrNone") << "a cut-short file still imports";
                    if (truncated && path.Flags != 0) {
                        ASSERT_LT(FirstEmptyRead(plain), plain.size()) << "every line is decoded: the input runs out";
                    }
                    if (path.ZeroPadding) {
                        // The row's pixels, then 0 up to the stride.
                        const int32_t rowWidth =
                            path.Rect[2] < 0 ? d.Width : std::min(path.Rect[2], d.Width - 1) - path.Rect[0] + 1;
                        const size_t used = size_t((rowWidth * bits + 7) / 8);
                        for (const auto& row : plainRows)
                            for (size_t i = used; i < row.size(); ++i)
                                ASSERT_EQ(row[i], 0) << "padding byte " << i << " of " << HexString(row);
                    }
                    for (Writer kind : {Writer::Invert, Writer::SwapBlueRed, Writer::Padding, Writer::Everything}) {
                        auto got = ImportThrough(file, fileSize, path, kind, &rows, &bits);
                        auto want = plain;
                        if (truncated) {
                            // From the read that finds no data on, the rows'
                            // bytes may be the host's.
                            const size_t failing = FirstEmptyRead(want);
                            ASSERT_EQ(FirstEmptyRead(got), failing);
                            WithoutRowBytes(got, failing);
                            WithoutRowBytes(want, failing);
                        }
                        ASSERT_EQ(got, want) << "a host that " << WriterName(kind) << "\n" << RowsDiff(rows, plainRows);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
