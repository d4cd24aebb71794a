// Only where libdeflate is: the page's build compiles this file to nothing.
#ifdef QUARL_PNG_LIBDEFLATE
#include "tools/imageio/png_deflate.h"

#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace quarl::imageio {

namespace {

// ---------------------------------------------------------------- walking the blocks

// Bits of a stream, least significant first; reads past the end give
// zeros, and Has() says whether bits are really there.
struct BitCursor {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;  // in bits

    bool Has(size_t n) const { return Pos + n <= Size * 8; }
    uint32_t Peek(int n) const {
        const size_t byte = Pos >> 3;
        uint64_t v = 0;
        if (byte + 8 <= Size) {
            std::memcpy(&v, Data + byte, 8);  // little-endian hosts only, as the rest of the converter
        } else {
            for (size_t i = 0; byte + i < Size && i < 8; ++i) v |= uint64_t(Data[byte + i]) << (8 * i);
        }
        return uint32_t((v >> (Pos & 7)) & ((uint64_t(1) << n) - 1));
    }
    bool Skip(size_t n) {
        if (!Has(n)) return false;
        Pos += n;
        return true;
    }
    bool Take(int n, uint32_t& value) {
        if (!Has(size_t(n))) return false;
        value = n == 0 ? 0 : Peek(n);
        Pos += size_t(n);
        return true;
    }
};

// The canonical codes of a block's code lengths (at most 288 symbols of
// at most 15 bits), each with its bits reversed, as the stream holds them
// (0 for an unused symbol), and the longest length. Over-subscribed
// lengths are refused.
struct CanonicalCodes {
    std::array<uint32_t, 288> Codes{};
    int Longest = 0;

    bool Assign(const uint8_t* lengths, int count) {
        if (count > int(Codes.size())) return false;
        int perLength[16] = {};
        for (int s = 0; s < count; ++s) {
            ++perLength[lengths[s]];
            Longest = std::max(Longest, int(lengths[s]));
        }
        perLength[0] = 0;
        int left = 1;
        for (int len = 1; len <= 15; ++len) {
            left = left * 2 - perLength[len];
            if (left < 0) return false;  // over-subscribed
        }
        int next[16] = {};
        for (int len = 1, code = 0; len <= 15; ++len) {
            code = (code + perLength[len - 1]) << 1;
            next[len] = code;
        }
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const uint32_t code = uint32_t(next[len]++);
            uint32_t reversed = 0;
            for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
            Codes[size_t(s)] = reversed;
        }
        return true;
    }
};

// A canonical Huffman code as a table indexed by the next `Bits` bits of
// the stream: symbol << 4 | code length, 0 where no code starts.
struct HuffmanTable {
    std::vector<uint32_t> Entries;
    int Bits = 0;

    bool Build(const uint8_t* lengths, int count) {
        CanonicalCodes codes;
        if (!codes.Assign(lengths, count)) return false;
        Bits = codes.Longest;
        Entries.assign(size_t(1) << Bits, 0);
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const uint32_t reversed = codes.Codes[size_t(s)];
            for (size_t i = reversed; i < Entries.size(); i += size_t(1) << len)
                Entries[i] = uint32_t(s) << 4 | uint32_t(len);
        }
        return true;
    }

    bool Decode(BitCursor& in, int& symbol) const {
        if (Bits == 0) return false;
        const uint32_t e = Entries[in.Peek(Bits)];
        if (e == 0 || !in.Skip(e & 15)) return false;
        symbol = int(e >> 4);
        return true;
    }
};

constexpr uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The literal/length or distance code of a block, for walking it rather
// than decoding it: indexed by the next bits of the stream, each entry
// says how many bits the symbol takes with its extra bits (bits 0-4) and
// what it is (bits 5-6: a literal, a length, whose distance follows, the
// end of the block, or a distance); 0 where no valid symbol starts. Codes
// longer than PrimaryBits go through a second table at the entry of their
// first PrimaryBits bits (bit 7 set, its index from bit 8 on), so that the
// first table stays small enough for the processor's nearest cache.
struct SkipTable {
    enum Kind : uint32_t { Literal = 0, Length = 1, End = 2, Distance = 3 };
    static constexpr int PrimaryBits = 10;
    static constexpr uint32_t Link = 0x80;
    std::vector<uint32_t> Entries;
    int Bits = 0;     // the longest code
    int Primary = 0;  // bits the first table is indexed by
    int Second = 0;   // bits a second table is indexed by

    // `distances`: the code is one of distances (else of literals and
    // lengths). Symbols past the valid ones (286 and 287, distances 30 and
    // 31) get no entry: a stream that uses one is refused.
    bool Build(const uint8_t* lengths, int count, bool distances) {
        CanonicalCodes codes;
        if (!codes.Assign(lengths, count)) return false;
        Bits = codes.Longest;
        Primary = std::min(Bits, PrimaryBits);
        Second = Bits - Primary;
        Entries.assign(size_t(1) << Primary, 0);
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const uint32_t reversed = codes.Codes[size_t(s)];
            uint32_t entry = 0;
            if (distances) {
                if (s < 30) entry = uint32_t(len + DistanceExtra[s]) | Distance << 5;
            } else if (s < 256) {
                entry = uint32_t(len) | Literal << 5;
            } else if (s == 256) {
                entry = uint32_t(len) | End << 5;
            } else if (s <= 285) {
                entry = uint32_t(len + LengthExtra[s - 257]) | Length << 5;
            }
            if (len <= Primary) {
                for (size_t i = reversed; i < (size_t(1) << Primary); i += size_t(1) << len) Entries[i] = entry;
                continue;
            }
            const uint32_t prefix = reversed & ((1u << Primary) - 1);
            if (!(Entries[prefix] & Link)) {
                Entries[prefix] = Link | uint32_t(Entries.size()) << 8;
                Entries.resize(Entries.size() + (size_t(1) << Second), 0);
            }
            const size_t base = Entries[prefix] >> 8;
            for (size_t i = reversed >> Primary; i < (size_t(1) << Second); i += size_t(1) << (len - Primary))
                Entries[base + i] = entry;
        }
        return true;
    }

    // The entry of the symbol at the cursor, its bits not yet taken.
    uint32_t At(const BitCursor& in) const {
        if (Bits == 0) return 0;
        const uint32_t v = in.Peek(Bits);
        const uint32_t e = Entries[v & ((1u << Primary) - 1)];
        if (!(e & Link)) return e;
        return Entries[(e >> 8) + ((v >> Primary) & ((1u << Second) - 1))];
    }
};

// Walks the symbols of a Huffman-coded block up to its end-of-block code.
bool SkipCodedBlock(BitCursor& in, const SkipTable& literals, const SkipTable& distances) {
    for (;;) {
        const uint32_t e = literals.At(in);
        if (e == 0 || !in.Skip(e & 31)) return false;
        const uint32_t kind = e >> 5 & 3;
        if (kind == SkipTable::Literal) continue;
        if (kind == SkipTable::End) return true;
        const uint32_t d = distances.At(in);
        if (d == 0 || !in.Skip(d & 31)) return false;
    }
}

bool ReadDynamicCodes(BitCursor& in, SkipTable& literals, SkipTable& distances) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in.Take(5, hlit) || !in.Take(5, hdist) || !in.Take(4, hclen)) return false;
    const int literalCount = int(hlit) + 257, distanceCount = int(hdist) + 1;
    if (literalCount > 286 || distanceCount > 30) return false;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t codeLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v = 0;
        if (!in.Take(3, v)) return false;
        codeLengths[order[i]] = uint8_t(v);
    }
    HuffmanTable lengthCode;
    if (!lengthCode.Build(codeLengths, 19)) return false;
    uint8_t lengths[286 + 30] = {};
    const int total = literalCount + distanceCount;
    for (int n = 0; n < total;) {
        int symbol = 0;
        if (!lengthCode.Decode(in, symbol)) return false;
        if (symbol < 16) {
            lengths[n++] = uint8_t(symbol);
            continue;
        }
        uint32_t extra = 0;
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0 || !in.Take(2, extra)) return false;
            repeat = 3 + int(extra);
            value = lengths[n - 1];
        } else if (symbol == 17) {
            if (!in.Take(3, extra)) return false;
            repeat = 3 + int(extra);
        } else {
            if (!in.Take(7, extra)) return false;
            repeat = 11 + int(extra);
        }
        if (n + repeat > total) return false;
        while (repeat-- > 0) lengths[n++] = value;
    }
    if (lengths[256] == 0) return false;
    // A stream without distances may give them no code at all.
    return literals.Build(lengths, literalCount, false) && distances.Build(lengths + literalCount, distanceCount, true);
}

// ---------------------------------------------------------------- compressing a band

// `input` as stored blocks: what a band becomes should its compressed
// form ever not be walked (it always is; this keeps the file valid).
void StoredStream(const std::vector<uint8_t>& input, bool last, std::vector<uint8_t>& out) {
    out.clear();
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(input.size() - at, 65535);
        const bool final = last && at + n == input.size();
        out.push_back(final ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < input.size());
    if (!last) {
        // The empty stored block a flush ends with.
        const uint8_t flush[5] = {0, 0, 0, 0xFF, 0xFF};
        out.insert(out.end(), flush, flush + 5);
    }
}

}  // namespace

bool FindFinalDeflateBlock(const uint8_t* data, size_t size, size_t& finalHeaderBit, size_t& endBit) {
    BitCursor in{data, size};
    SkipTable literals, distances;
    for (;;) {
        const size_t header = in.Pos;
        uint32_t final = 0, type = 0;
        if (!in.Take(1, final) || !in.Take(2, type)) return false;
        if (type == 0) {
            in.Pos = (in.Pos + 7) & ~size_t(7);
            uint32_t len = 0, nlen = 0;
            if (!in.Take(16, len) || !in.Take(16, nlen) || (len ^ nlen) != 0xFFFF || !in.Skip(size_t(len) * 8))
                return false;
        } else if (type == 1) {
            static const struct Fixed {
                SkipTable Literals, Distances;
                Fixed() {
                    uint8_t lengths[288];
                    std::memset(lengths, 8, 144);
                    std::memset(lengths + 144, 9, 112);
                    std::memset(lengths + 256, 7, 24);
                    std::memset(lengths + 280, 8, 8);
                    Literals.Build(lengths, 288, false);
                    std::memset(lengths, 5, 30);
                    Distances.Build(lengths, 30, true);
                }
            } fixed;
            if (!SkipCodedBlock(in, fixed.Literals, fixed.Distances)) return false;
        } else if (type == 2) {
            if (!ReadDynamicCodes(in, literals, distances) || !SkipCodedBlock(in, literals, distances)) return false;
        } else {
            return false;
        }
        if (final) {
            finalHeaderBit = header;
            endBit = in.Pos;
            return true;
        }
    }
}

bool OpenDeflateStream(std::vector<uint8_t>& stream) {
    size_t header = 0, end = 0;
    if (!FindFinalDeflateBlock(stream.data(), stream.size(), header, end)) return false;
    stream[header >> 3] &= uint8_t(~(1u << (header & 7)));
    const size_t used = (end + 7) / 8;
    stream.resize(used);
    if (end & 7) stream[used - 1] &= uint8_t((1u << (end & 7)) - 1);
    // An empty stored block: three zero header bits, then from the next
    // byte boundary its length 0 and the length's complement. The header
    // fits in the last byte's free bits when at least three are free.
    if (used * 8 - end < 3) stream.push_back(0);
    const uint8_t lengths[4] = {0, 0, 0xFF, 0xFF};
    stream.insert(stream.end(), lengths, lengths + 4);
    return true;
}

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

BandDeflater::BandDeflater(int level, int threads, Sink sink, Prepare prepare)
    : level_(level), sink_(std::move(sink)), prepare_(std::move(prepare)) {
    if (threads <= 1) {
        inlineCompressor_ = libdeflate_alloc_compressor(level_);
        if (inlineCompressor_ == nullptr) failed_ = outOfMemory_ = true;
        return;
    }
    for (int i = 0; i < threads; ++i) {
        void* c = libdeflate_alloc_compressor(level_);
        if (c == nullptr) break;
        compressors_.push_back(c);
    }
    if (compressors_.empty()) {
        failed_ = outOfMemory_ = true;
        return;
    }
    try {
        for (void* c : compressors_) workers_.emplace_back([this, c] { Work(c); });
    } catch (const std::exception&) {
        // Fewer threads than asked: those that started do the work.
        if (workers_.empty()) failed_ = outOfMemory_ = true;
    }
}

BandDeflater::~BandDeflater() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    for (void* c : compressors_) libdeflate_free_compressor(static_cast<libdeflate_compressor*>(c));
    if (inlineCompressor_ != nullptr)
        libdeflate_free_compressor(static_cast<libdeflate_compressor*>(inlineCompressor_));
}

bool BandDeflater::Compress(void* compressor, Band& band) const {
    auto* c = static_cast<libdeflate_compressor*>(compressor);
    try {
        if (prepare_) {
            std::vector<uint8_t> prepared;
            prepare_(band.Input, prepared);
            band.Input.swap(prepared);
        }
        band.Length = band.Input.size();
        band.Adler = libdeflate_adler32(1, band.Input.data(), band.Input.size());
        band.Output.resize(libdeflate_deflate_compress_bound(c, band.Input.size()) + 8);
        const size_t n = libdeflate_deflate_compress(c, band.Input.data(), band.Input.size(), band.Output.data(),
                                                     band.Output.size());
        band.Output.resize(n);
        // Every band but the last is left open for the next; libdeflate's
        // own stream is always walked, but should it not be, the band goes
        // stored rather than make a broken file.
        if (n == 0 || (!band.Last && !OpenDeflateStream(band.Output))) StoredStream(band.Input, band.Last, band.Output);
        std::vector<uint8_t>().swap(band.Input);
        return true;
    } catch (const std::bad_alloc&) {
        band.Output.clear();
        return false;
    }
}

void BandDeflater::Work(void* compressor) {
    for (;;) {
        std::shared_ptr<Band> band;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            band = queue_.front();
            queue_.pop_front();
        }
        const bool ok = Compress(compressor, *band);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            band->Failed = !ok;
            band->Done = true;
        }
        done_.notify_all();
    }
}

// Gives the sink every finished band at the front, and waits for more
// until at most `keep` are pending.
bool BandDeflater::Drain(size_t keep) {
    for (;;) {
        std::shared_ptr<Band> front;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (pending_.empty()) return true;
            if (pending_.size() > keep)
                done_.wait(lock, [this] { return pending_.front()->Done; });
            else if (!pending_.front()->Done)
                return true;
            front = pending_.front();
            pending_.pop_front();
        }
        if (front->Failed) {
            failed_ = outOfMemory_ = true;
            return false;
        }
        if (!sink_(front->Output.data(), front->Output.size(), front->Last, front->Adler, front->Length)) {
            failed_ = true;
            return false;
        }
    }
}

bool BandDeflater::Add(std::vector<uint8_t>&& input, bool last) {
    if (failed_) return false;
    try {
        auto band = std::make_shared<Band>();
        band->Input = std::move(input);
        band->Last = last;
        if (inlineCompressor_ != nullptr) {
            if (!Compress(inlineCompressor_, *band)) {
                failed_ = outOfMemory_ = true;
                return false;
            }
            if (!sink_(band->Output.data(), band->Output.size(), band->Last, band->Adler, band->Length)) failed_ = true;
            return !failed_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(band);
            queue_.push_back(band);
        }
        work_.notify_one();
    } catch (const std::bad_alloc&) {
        failed_ = outOfMemory_ = true;
        return false;
    }
    // The bands being compressed and one more waiting.
    return Drain(workers_.size() + 1);
}

bool BandDeflater::Finish() {
    if (failed_) return false;
    return Drain(0);
}

}  // namespace quarl::imageio

#endif  // QUARL_PNG_LIBDEFLATE
