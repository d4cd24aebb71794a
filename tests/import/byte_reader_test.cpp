// The buffered reader over ReadProc and SeekProc, called directly.
#include <numeric>

#include "filter/abi/error_codes.h"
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
    struct Case { int32_t width, bits, capacity; } cases[] = {
        {0, 0, 2048},
        {100, 24, 2048},       // stride 300
        {341, 24, 2048},       // stride 1024: exactly half of 2048
        {342, 24, 2056},       // stride 1028
        {8193, 1, 2056},       // stride 1028
        {65535, 24, 393216},   // stride 196608
        {65535, 255, 4177864}, // stride 2088932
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
    struct Case { int32_t width, bits; } cases[] = {
        {INT32_MAX, 24}, {1 << 30, 8}, {-1000, 8}, {8, -1000}, {INT32_MIN, 1},
    };
    for (const auto& c : cases) {
        ReaderRig rig(Counting(10), 0, c.width, c.bits);
        EXPECT_EQ(rig.Reader, nullptr) << c.width << " x " << c.bits;
        EXPECT_EQ(rig.Record.ErrorCode, ErrNoMemory) << c.width << " x " << c.bits;
        EXPECT_EQ(rig.File.Reads, 0);
    }
}

TEST(ByteReader, FailedAllocationsGiveNoReader) {
    for (int64_t k : {0, 1}) {  // the object, then the buffer
        FailAllocationAt(k);
        ReaderRig rig(Counting(10));
        FailAllocationAt(-1);
        EXPECT_EQ(rig.Reader, nullptr);
        EXPECT_EQ(rig.Record.ErrorCode, ErrNoMemory);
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
    ByteReader* reader = CreateByteReader(&record);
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
