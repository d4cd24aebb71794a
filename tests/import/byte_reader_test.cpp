// The buffered reader over ReadProc and SeekProc, called directly.
#include <algorithm>
#include <numeric>
#include <span>

#include "abi/error_codes.h"
#include "import/byte_reader.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 256);
    return bytes;
}

TEST(ByteReader, CapacityIsTwoRowsAndAtLeast2048) {
    struct Case {
        int32_t width, bits, capacity;
    } cases[] = {
        {0, 0, 2048},
        // Rounded up to a multiple of 4 first: -1 to -3 bytes are a stride
        // of 0, whatever the sign.
        {-1, 16, 2048},  // -16 bits: (-16 + 7) / 8 = -1 byte
        {-1, 24, 2048},
        {-1, 32, 2048},
        {-15, 1, 2048},
        {-38, 1, 2048},         // -3 bytes
        {100, 24, 2048},        // stride 300
        {341, 24, 2048},        // stride 1024: exactly half of 2048
        {342, 24, 2056},        // stride 1028
        {8193, 1, 2056},        // stride 1028
        {65535, 24, 393216},    // stride 196608
        {65535, 255, 4177864},  // stride 2088932
    };
    for (const auto& c : cases) {
        ReaderRig rig(Counting(10), 0, c.width, c.bits);
        ASSERT_NE(rig.Reader, nullptr) << c.width << " x " << c.bits;
        EXPECT_EQ(rig.Reader->Capacity, c.capacity) << c.width << " x " << c.bits;
        ASSERT_EQ(rig.File.ReadSizes.size(), 1u);
        EXPECT_EQ(rig.File.ReadSizes[0], c.capacity) << "a refill asks for a whole buffer";
        EXPECT_EQ(rig.Record.ErrorCode, 0);
    }
}

// Host values whose stride does not fit a buffer size: no reader, and
// ErrNoMemory, instead of a wrapped-around small buffer.
TEST(ByteReader, CapacityThatCannotBeSizedIsNoMemory) {
    struct Case {
        int32_t width, bits;
    } cases[] = {
        {INT32_MAX, 24}, {1 << 30, 8}, {-1000, 8}, {8, -1000}, {INT32_MIN, 1}, {-39, 1},  // -4 bytes: a stride of -4
        {-1, 39},
    };
    for (const auto& c : cases) {
        ReaderRig rig(Counting(10), 0, c.width, c.bits);
        EXPECT_EQ(rig.Reader, nullptr) << c.width << " x " << c.bits;
        EXPECT_EQ(rig.Created, ErrNoMemory) << c.width << " x " << c.bits;
        EXPECT_EQ(rig.Record.ErrorCode, 0) << "the open stores the code, not the reader";
        EXPECT_EQ(rig.File.Reads, 0);
    }
}

TEST(ByteReader, FailedAllocationsGiveNoReader) {
    for (int64_t k : {0, 1}) {  // the object, then the buffer
        FailAllocationAt(k);
        ReaderRig rig(Counting(10));
        FailAllocationAt(-1);
        EXPECT_EQ(rig.Reader, nullptr);
        EXPECT_EQ(rig.Created, ErrNoMemory);
        EXPECT_EQ(rig.Record.ErrorCode, 0);
        EXPECT_EQ(rig.File.Reads, 0) << "no read is made";
    }
}

TEST(ByteReader, EmptyFileStoresErrReadAndServesZeros) {
    ReaderRig rig({});
    ASSERT_NE(rig.Reader, nullptr);
    EXPECT_EQ(rig.Record.ErrorCode, ErrRead);
    EXPECT_EQ(ReadWordBE(*rig.Reader), 0);
    EXPECT_EQ(ReadByte(*rig.Reader), 0);
}

TEST(ByteReader, BytesInOrderAcrossRefills) {
    const auto bytes = Counting(5000);
    ReaderRig rig(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(ReadByte(*rig.Reader), bytes[i]) << "byte " << i;
    EXPECT_EQ(rig.Record.ErrorCode, 0);
    EXPECT_EQ(rig.File.Reads, 3);  // 2048 + 2048 + 904
    EXPECT_EQ(ReadByte(*rig.Reader), 0);
    EXPECT_EQ(rig.Record.ErrorCode, ErrRead);
}

TEST(ByteReader, ReaderKeepsWorkingAfterAFailedRefill) {
    ReaderRig rig(Counting(3));
    for (int i = 0; i < 3; ++i) ReadByte(*rig.Reader);
    EXPECT_EQ(ReadByte(*rig.Reader), 0);
    EXPECT_EQ(rig.Record.ErrorCode, ErrRead);
    rig.File.Bytes.push_back(0x5A);  // the file grows: the next request refills again
    EXPECT_EQ(ReadByte(*rig.Reader), 0x5A);
}

TEST(ByteReader, WordStraddlingTheBufferEnd) {
    auto bytes = Counting(4100);
    bytes[2047] = 0x12;  // high byte: the buffer's last byte
    bytes[2048] = 0x34;
    bytes[2049] = 0x56;
    ReaderRig rig(bytes);
    ByteReader& r = *rig.Reader;
    for (int i = 0; i < 2047; ++i) ReadByte(r);
    EXPECT_EQ(ReadWordBE(r), 0x1234);
    EXPECT_EQ(ReadByte(r), 0x56) << "Position ends just past the word";
    EXPECT_EQ(rig.Record.ErrorCode, 0);
    for (int i = 2050; i < 4100; ++i) ASSERT_EQ(ReadByte(r), bytes[size_t(i)]) << "byte " << i;
}

TEST(ByteReader, WordsInOrderWhateverTheReadSize) {
    const auto bytes = Counting(64);
    for (int32_t limit : {0, 1, 2, 3, 5}) {
        ReaderRig rig(bytes, limit);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            ASSERT_EQ(ReadWordBE(*rig.Reader), bytes[i] * 256 + bytes[i + 1]) << "limit " << limit << " word " << i / 2;
        EXPECT_EQ(rig.Record.ErrorCode, 0) << "limit " << limit;
        // Single bytes go on after the words.
        ReaderRig mixed(bytes, limit);
        EXPECT_EQ(ReadWordBE(*mixed.Reader), bytes[0] * 256 + bytes[1]);
        EXPECT_EQ(ReadByte(*mixed.Reader), bytes[2]) << "limit " << limit;
        EXPECT_EQ(ReadWordBE(*mixed.Reader), bytes[3] * 256 + bytes[4]) << "limit " << limit;
        EXPECT_EQ(ReadByte(*mixed.Reader), bytes[5]) << "limit " << limit;
    }
}

TEST(ByteReader, ReadBlockLargerThanTheBuffer) {
    const auto bytes = Counting(7000);
    for (int32_t limit : {0, 1000, 333}) {
        ReaderRig rig(bytes, limit);
        ReadByte(*rig.Reader);
        std::vector<uint8_t> block(6000);
        ReadBlock(*rig.Reader, block.data(), 6000);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 1)) << "limit " << limit;
        EXPECT_EQ(rig.Record.ErrorCode, 0) << "limit " << limit << ": a short answer is no end of file";
        EXPECT_EQ(ReadByte(*rig.Reader), bytes[6001]);
    }
}

TEST(ByteReader, ReadBlockPastTheEndCopiesWhatThereIs) {
    const auto bytes = Counting(140);
    ReaderRig rig(bytes);
    for (int i = 0; i < 100; ++i) ReadByte(*rig.Reader);
    std::vector<uint8_t> block(100, 0xEE);
    ReadBlock(*rig.Reader, block.data(), 100);
    EXPECT_EQ(rig.Record.ErrorCode, ErrRead);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 40, bytes.begin() + 100));
    EXPECT_EQ(block[40], 0xEE) << "the rest of the destination is left as it was";
}

// ReadBlock goes on past a short refill and fails only on a refill that
// brings nothing. At the end of a file whose host answers whole buffers that
// delivers what stopping at the first short refill that cannot cover the
// rest would: the bytes left in the file, and ErrRead when they fall short
// of the request. When that last refill brought some bytes, one more
// ReadProc call follows and answers nothing ("past a short last buffer":
// 3 calls after construction where stopping would make 2).
TEST(ByteReader, ReadBlockAtTheEndOfTheFile) {
    struct Case {
        const char* name;
        size_t fileBytes, consumed;
        int32_t count;
        size_t delivered;
        bool errRead;
        int reads;
    } cases[] = {
        {"40 left in the buffer, 100 asked", 140, 100, 100, 40, true, 1},
        {"40 left, 40 asked", 140, 100, 40, 40, false, 0},
        {"one more than the file holds, two whole buffers", 4096, 0, 4097, 4096, true, 2},
        {"exactly two whole buffers", 4096, 0, 4096, 4096, false, 1},
        {"past a short last buffer", 5000, 10, 6000, 4990, true, 3},
        {"into a short last buffer", 5000, 10, 4990, 4990, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Counting(c.fileBytes);
        ReaderRig rig(bytes);
        for (size_t i = 0; i < c.consumed; ++i) ReadByte(*rig.Reader);
        const int readsBefore = rig.File.Reads;
        std::vector<uint8_t> block(size_t(c.count) + 1, 0xEE);
        ReadBlock(*rig.Reader, block.data(), c.count);
        EXPECT_EQ(rig.Record.ErrorCode, c.errRead ? ErrRead : 0);
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + long(c.delivered), bytes.begin() + long(c.consumed)));
        EXPECT_EQ(std::count(block.begin() + long(c.delivered), block.end(), 0xEE), long(block.size() - c.delivered))
            << "the rest of the destination is left as it was";
        EXPECT_EQ(rig.File.Reads - readsBefore, c.reads);
        EXPECT_EQ(rig.File.Seeks, 1) << "only construction seeks";
        // The file grows: the next request reads on from where it ended.
        rig.File.Bytes.push_back(0x5A);
        EXPECT_EQ(ReadByte(*rig.Reader), 0x5A);
    }
}

// ReadWordBE over a buffer of one byte (a host that answers a byte at a
// time) leaves Position a byte past the buffer: the next sequential refill
// is preceded by a relative seek over the byte already served, so that it
// is not served twice.
TEST(ByteReader, SequentialRefillAfterAWordOverAOneByteBufferSeeksPastIt) {
    const auto bytes = Counting(8);
    struct Case {
        const char* name;
        void (*next)(ByteReader&, std::vector<uint8_t>&);
    } cases[] = {
        {"ReadByte", [](ByteReader& r, std::vector<uint8_t>& out) { out.push_back(ReadByte(r)); }},
        {"ReadBlock",
         [](ByteReader& r, std::vector<uint8_t>& out) {
             out.resize(3);
             ReadBlock(r, out.data(), 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRig rig(bytes, 1);
        EXPECT_EQ(ReadWordBE(*rig.Reader), bytes[0] * 256 + bytes[1]);
        EXPECT_EQ(rig.Reader->Position, 2);
        EXPECT_EQ(rig.Reader->ValidBytes, 1);
        const int seeks = rig.File.Seeks;
        std::vector<uint8_t> got;
        c.next(*rig.Reader, got);
        EXPECT_EQ(rig.File.Seeks, seeks + 1) << "one relative seek before the refill";
        EXPECT_EQ(HexString(got), HexString(std::span(bytes).subspan(2, got.size())));
        EXPECT_EQ(rig.Record.ErrorCode, 0);
    }
}

TEST(ByteReader, ReadBlockOfNothingReadsNothing) {
    ReaderRig rig(Counting(10));
    for (int i = 0; i < 10; ++i) ReadByte(*rig.Reader);
    const int reads = rig.File.Reads;
    ReadBlock(*rig.Reader, nullptr, 0);
    EXPECT_EQ(rig.File.Reads, reads);
    EXPECT_EQ(rig.Record.ErrorCode, 0);
}

TEST(ByteReader, ByteAtOutsideTheBufferSeeksThere) {
    const auto bytes = Counting(5000);
    ReaderRig rig(bytes);
    ByteReader& r = *rig.Reader;
    EXPECT_EQ(ByteAt(r, 3000), bytes[3000]);
    EXPECT_EQ(ReadByte(r), bytes[3001]);
    EXPECT_EQ(ByteAt(r, -2500), bytes[502]);
    EXPECT_EQ(ReadByte(r), bytes[503]);
    EXPECT_EQ(ByteAt(r, 0), bytes[504]);
    EXPECT_EQ(rig.Record.ErrorCode, 0);
}

TEST(ByteReader, HostAnswersOutsideTheRequestStayInTheBuffer) {
    // A ReadProc that answers with a negative count delivers nothing.
    FLTCLIPDATA record{};
    record.SeekProc = [](FLTCLIPDATA*, int32_t, int32_t) { return 1; };
    record.ReadProc = [](FLTCLIPDATA*, void*, int32_t) { return -5; };
    ByteReader* reader = nullptr;
    ASSERT_EQ(CreateByteReader(&record, reader), ErrNone) << "an empty first refill is no failure here";
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(record.ErrorCode, ErrRead);
    EXPECT_EQ(reader->ValidBytes, 0);
    uint8_t block[4] = {9, 9, 9, 9};
    ReadBlock(*reader, block, 4);
    EXPECT_EQ(block[0], 9);
    ReleaseByteReader(reader);
}

}  // namespace
}  // namespace quarl::test
