// libquarl's reader over arbitrary bytes: opened from memory or through
// read and seek callbacks, then every row read in each pixel format (a
// packed row read up to its multiple of 4 bytes, as it promises), whole
// and in one rectangle or resampled size that the last bytes of the input
// choose, the resampled one averaged, by nearest neighbour or with a
// scaling the API does not know. Only the C API is used (quarl.h), as a
// caller would.
//
// Fails on a status outside the API's, a success without every row handed
// over once, top row first, a failure without its one-line message, or a
// success with one, and on an averaged grey pixel darker or lighter than
// every pixel of the whole picture; the sanitizers and libFuzzer's memory
// limit catch the rest (a small input must never cost more than a few rows).
#include <quarl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_params.h"

namespace {

[[noreturn]] void Fail(const char* what, const char* message) {
    std::fprintf(stderr, "fuzz_reader: %s (%s)\n", what, message);
    std::abort();
}

struct Input {
    const uint8_t* Data;
    size_t Size;
    size_t Position;
};

long Read(void* user, void* buffer, size_t size) {
    Input* in = static_cast<Input*>(user);
    const size_t left = in->Position < in->Size ? in->Size - in->Position : 0;
    const size_t n = left < size ? left : size;
    if (n > 0) std::memcpy(buffer, in->Data + in->Position, n);
    in->Position += n;
    return long(n);
}
int Seek(void* user, uint64_t offset) {
    static_cast<Input*>(user)->Position = size_t(offset);
    return 0;
}

struct Rows {
    int32_t Next = 0;
    int32_t Width = 0;
    size_t Bytes = 0;  // a row's bytes: width pixels of the format, packed ones to a multiple of 4
    // Grey rows: the darkest and lightest pixel seen, and when `Bounded`,
    // the range every pixel must lie in.
    bool Grey = false;
    bool Bounded = false;
    uint8_t Low = 255, High = 0;
    uint8_t BoundLow = 0, BoundHigh = 255;
};

int Row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    Rows* rows = static_cast<Rows*>(user);
    if (y != rows->Next || width != rows->Width) Fail("a row out of order or of the wrong width", "");
    // Touch every byte, so that the sanitizers see a row shorter than it says.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < rows->Bytes; ++i) sum = uint8_t(sum + row[i]);
    if (rows->Grey)
        for (size_t i = 0; i < size_t(width); ++i) {
            if (row[i] < rows->Low) rows->Low = row[i];
            if (row[i] > rows->High) rows->High = row[i];
            if (rows->Bounded && (row[i] < rows->BoundLow || row[i] > rows->BoundHigh))
                Fail("an averaged pixel outside the picture's range", "");
        }
    ++rows->Next;
    return 0;
}

void CheckStatus(quarl_reader* reader, quarl_status status) {
    const char* message = quarl_reader_message(reader);
    if (status < QUARL_OK || status > QUARL_ERROR_FILTER_FAULT) Fail("an unknown status", message);
    if (status == QUARL_ERROR_FILTER || status == QUARL_ERROR_FILTER_FAULT) Fail(quarl_status_name(status), message);
    if ((status == QUARL_OK) != (message[0] == '\0')) Fail("a message that does not match the status", message);
    if (std::strchr(message, '\n') != nullptr) Fail("a message of more than one line", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl::fuzz::TailReader tail(data, size);
    const uint8_t mode = tail.Byte();
    int32_t a = int16_t(tail.Word()) % 700, b = int16_t(tail.Word()) % 700;
    int32_t c = int16_t(tail.Word()) % 700, d = int16_t(tail.Word()) % 700;

    quarl_reader* reader = quarl_reader_new();
    if (reader == nullptr) return 0;
    // A few rows of a page at most: each execution stays short.
    quarl_reader_set_pixel_cap(reader, uint64_t(1) << 20);
    Input input{data, size, 0};
    static const quarl_io io = {Read, Seek, nullptr};
    const quarl_status opened =
        mode & 1 ? quarl_reader_open_callbacks(reader, &io, &input) : quarl_reader_open_memory(reader, data, size);
    CheckStatus(reader, opened);
    if (opened == QUARL_OK) {
        quarl_info info;
        if (quarl_reader_info(reader, &info) != QUARL_OK || info.width <= 0 || info.height <= 0)
            Fail("an open picture without its description", "");
        quarl_request requests[2] = {};
        requests[0].region = QUARL_REGION_WHOLE;
        requests[1].region = mode & 2 ? QUARL_REGION_RESAMPLED : QUARL_REGION_RECT;
        requests[1].rect[0] = a, requests[1].rect[1] = b, requests[1].rect[2] = c, requests[1].rect[3] = d;
        requests[1].width = c, requests[1].height = d;
        // 0 averages, 1 picks the nearest pixels, 2 and 3 are refused.
        requests[1].scale = quarl_scale((mode >> 3) & 3);
        uint8_t low = 0, high = 255;  // the whole picture's grey range, once read
        bool whole = false;
        for (quarl_request& request : requests) {
            for (int format = QUARL_FORMAT_INDEXED; format <= QUARL_FORMAT_PACKED; ++format) {
                request.format = quarl_pixel_format(format);
                int32_t width = 0, height = 0;
                const quarl_status planned = quarl_reader_output_size(reader, &request, &width, &height);
                CheckStatus(reader, planned);
                Rows rows;
                rows.Width = width;
                rows.Bytes = quarl_row_bytes(request.format, info.bits_per_pixel, width);
                if (format == QUARL_FORMAT_PACKED) rows.Bytes = (rows.Bytes + 3) / 4 * 4;
                rows.Grey = format == QUARL_FORMAT_GREY;
                // A mean lies between the darkest and the lightest pixel.
                rows.Bounded = rows.Grey && whole && request.region == QUARL_REGION_RESAMPLED;
                rows.BoundLow = low, rows.BoundHigh = high;
                const quarl_status status = quarl_reader_read_rows(reader, &request, Row, &rows);
                CheckStatus(reader, status);
                if (planned != QUARL_OK && status == QUARL_OK) Fail("a read of a refused request", "");
                if (status == QUARL_OK && rows.Next != height) Fail("a read that missed rows", "");
                if (status == QUARL_OK && rows.Grey && request.region == QUARL_REGION_WHOLE) {
                    whole = true;
                    low = rows.Low, high = rows.High;
                }
                // Into a buffer once, for the whole picture in RGBA.
                if (status == QUARL_OK && format == QUARL_FORMAT_RGBA && (mode & 4)) {
                    const size_t stride = size_t(width) * 4;
                    std::vector<uint8_t> buffer(stride * size_t(height));
                    CheckStatus(reader, quarl_reader_read(reader, &request, buffer.data(), stride, buffer.size()));
                }
            }
        }
    }
    quarl_reader_free(reader);
    return 0;
}
