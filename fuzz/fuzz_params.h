// Reads fuzz parameters off the end of an input, so that the bytes in front
// stay an IMG file (or a host image) that mutations can grow and cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarl::fuzz {

class TailReader {
public:
    TailReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() {
        if (size_ == 0) return 0;
        return data_[--size_];
    }
    // Low byte first. Two statements: the operands of one expression may be
    // evaluated in either order, and the replay build uses another compiler.
    uint16_t Word() {
        const uint8_t low = Byte();
        const uint8_t high = Byte();
        return uint16_t(low | high << 8);
    }
    size_t Remaining() const { return size_; }
    const uint8_t* Data() const { return data_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace quarl::fuzz
