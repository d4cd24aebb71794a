// The image data of a PNG compressed in bands of rows, each band on its own
// (no match reaches back into the band before it), on a few threads, and
// joined into one deflate stream: every band but the last ends with an
// empty stored block on a byte boundary, as a full flush would end it, so
// that the next band's first block starts on a byte. Bands compress with
// libdeflate, which only writes whole streams: the last block of each band
// is found by walking its blocks and made a non-final one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarl::imageio {

// In a whole raw deflate stream of `size` bytes: the bit where its final
// block's header starts and the bit after that block's end (bits count from
// bit 0 of byte 0, least significant first). False for a stream that is not
// whole or not valid; the stream is only read.
bool FindFinalDeflateBlock(const uint8_t* data, size_t size, size_t& finalHeaderBit, size_t& endBit);

// A whole raw deflate stream made one that more blocks may follow: its
// final block made non-final, the bits after it cleared, and an empty
// stored block added so that it ends on a byte boundary. False, with the
// stream unchanged, when the stream is not valid.
bool OpenDeflateStream(std::vector<uint8_t>& stream);

// The number of processors this process may run on (its affinity mask),
// at least 1.
int UsableProcessors();

// Compresses bands handed to it in order and gives their compressed bytes
// to `sink` in the same order, from the thread that calls Add and Finish.
// The bytes are one raw deflate stream, whatever the number of threads:
// the same bands give the same bytes on one thread or many. With more than
// one thread, at most twice as many bands as threads wait or are being
// compressed at a time; with one, each band is compressed inside Add.
class BandDeflater {
public:
    // The compressed bytes of a band, whether it is the last, and the
    // Adler-32 of the bytes it compressed (those Prepare made).
    using Sink = std::function<bool(const uint8_t* data, size_t size, bool last, uint32_t adler, size_t length)>;
    // Turns a band as handed over into the bytes to compress, on the thread
    // that compresses it; none: the band as it is.
    using Prepare = std::function<void(const std::vector<uint8_t>& band, std::vector<uint8_t>& out)>;
    BandDeflater(int level, int threads, Sink sink, Prepare prepare = nullptr);
    ~BandDeflater();
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    // False when the sink refused bytes (then every later call is false
    // too), or memory ran out (OutOfMemory() says which).
    bool Add(std::vector<uint8_t>&& band, bool last);
    // Waits for every band handed over and gives the rest to the sink.
    bool Finish();
    bool OutOfMemory() const { return outOfMemory_; }

private:
    struct Band {
        std::vector<uint8_t> Input;
        std::vector<uint8_t> Output;
        uint32_t Adler = 1;
        size_t Length = 0;  // bytes compressed
        bool Last = false;
        bool Done = false;
        bool Failed = false;
    };
    bool Compress(void* compressor, Band& band) const;
    bool Drain(size_t keep);
    void Work(void* compressor);

    const int level_;
    Sink sink_;
    Prepare prepare_;
    bool failed_ = false;
    bool outOfMemory_ = false;
    void* inlineCompressor_ = nullptr;  // with one thread
    std::vector<void*> compressors_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Band>> pending_;  // in order, not yet given to the sink
    std::deque<std::shared_ptr<Band>> queue_;    // not yet taken by a worker
    bool stopping_ = false;
};

}  // namespace quarl::imageio
