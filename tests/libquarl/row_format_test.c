/* The reader's conversion of the filter's rows into RGB, RGBA, grey and
 * indexed rows, which expands a byte of 1-bit or 4-bit pixels through one
 * table entry and stores pixels in whole words, against a plain
 * per-pixel reference: every depth (1, 4 and 8 planes, 24-bit true
 * colour), every width from 1 to 40 (each remainder of 8 and 2 pixels a
 * byte, and of the 4, 5 and 16 pixels a step of the byte shuffles that
 * spread grey-ramp rows and turn true-colour ones, with their tails),
 * into buffers with odd strides and through the row callback, on files of
 * random pixels built here. The reference takes each pixel's
 * index from the packed rows, which are the filter's own, and its colour
 * from the palette the reader reports. */
#include <quarl.h>
#include <stdint.h>
#include <string.h>

#include "tests/libquarl/c_support.h"

static uint32_t seed = 12345;
static unsigned next_byte(void) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xFF;
}

/* An IMG file of w x h random pixels, every plane row one bit string. */
static bytes make_img(int depth, int w, int h) {
    const int planes = depth == 24 ? 1 : depth;
    const int words = depth == 24 ? 9 : 8;
    const int line = depth == 24 ? 3 * w : planes * (w + 7) / 8;
    bytes b;
    b.data = calloc((size_t)(2 * words + h * (line + 4 * planes)), 1);
    const unsigned header[9] = {
        1, (unsigned)words, (unsigned)planes, depth == 24 ? 3u : 2u, 85, 85, (unsigned)w, (unsigned)h, 3};
    size_t at = 0;
    for (int i = 0; i < words; ++i) {
        b.data[at++] = (unsigned char)(header[i] >> 8);
        b.data[at++] = (unsigned char)header[i];
    }
    for (int y = 0; y < h; ++y) {
        if (depth == 24) {
            b.data[at++] = 0x80;
            b.data[at++] = (unsigned char)w; /* pixels of 3 bytes */
            for (int i = 0; i < 3 * w; ++i) b.data[at++] = (unsigned char)next_byte();
            continue;
        }
        for (int p = 0; p < planes; ++p) {
            b.data[at++] = 0x80;
            b.data[at++] = (unsigned char)((w + 7) / 8);
            for (int i = 0; i < (w + 7) / 8; ++i) b.data[at++] = (unsigned char)next_byte();
        }
    }
    b.size = at;
    return b;
}

/* Pixel x of a packed row: an index, or blue | green << 8 | red << 16. */
static uint32_t packed_pixel(const unsigned char* row, int x, int bits) {
    switch (bits) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    default: return row[3 * x] | (uint32_t)row[3 * x + 1] << 8 | (uint32_t)row[3 * x + 2] << 16;
    }
}

/* The reference pixel in `format` (its bytes into `out`, their count back). */
static int reference_pixel(const quarl_info* info, uint32_t v, quarl_pixel_format format, unsigned char* out) {
    unsigned r = 0, g = 0, b = 0;
    if (info->bits_per_pixel == 24) {
        r = v >> 16, g = (v >> 8) & 0xFF, b = v & 0xFF;
    } else if (v < (uint32_t)info->palette_count) {
        r = info->palette[v][0], g = info->palette[v][1], b = info->palette[v][2];
    }
    switch (format) {
    case QUARL_FORMAT_INDEXED: out[0] = (unsigned char)v; return 1;
    case QUARL_FORMAT_GREY: out[0] = (unsigned char)((r + g + b + 1) / 3); return 1;
    case QUARL_FORMAT_RGB: out[0] = (unsigned char)r, out[1] = (unsigned char)g, out[2] = (unsigned char)b; return 3;
    default: out[0] = (unsigned char)r, out[1] = (unsigned char)g, out[2] = (unsigned char)b, out[3] = 255; return 4;
    }
}

typedef struct rows_seen {
    const unsigned char* expected; /* the reference rows, `bytes` apart */
    size_t bytes;
    int rows;
    int same;
} rows_seen;

static int compare_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    rows_seen* s = user;
    (void)width;
    if (memcmp(row, s->expected + (size_t)y * s->bytes, s->bytes) != 0) s->same = 0;
    ++s->rows;
    return 0;
}

static const struct format_case {
    const char* name;
    quarl_pixel_format format;
    int bytes;
    int stride_extra; /* past a row: odd, so rows start at every alignment */
} formats[] = {
    {"RGB", QUARL_FORMAT_RGB, 3, 1},
    {"RGBA", QUARL_FORMAT_RGBA, 4, 3},
    {"grey", QUARL_FORMAT_GREY, 1, 5},
    {"indexed", QUARL_FORMAT_INDEXED, 1, 7},
};

static void check(int depth, int w) {
    const int h = 3;
    bytes file = make_img(depth, w, h);
    quarl_reader* reader = quarl_reader_new();
    if (quarl_reader_open_memory(reader, file.data, file.size) != QUARL_OK) {
        fail("%d bits, %d wide: open: %s", depth, w, quarl_reader_message(reader));
        goto done;
    }
    quarl_info info;
    quarl_reader_info(reader, &info);
    if (info.bits_per_pixel != depth) fail("%d bits, %d wide: opens at %d bits", depth, w, info.bits_per_pixel);
    const size_t packed_bytes = quarl_row_bytes(QUARL_FORMAT_PACKED, depth, w);
    const size_t packed_stride = packed_bytes + 3;
    unsigned char* packed = calloc((size_t)h, packed_stride);
    quarl_request request = {QUARL_FORMAT_PACKED, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_NEAREST};
    if (quarl_reader_read(reader, &request, packed, packed_stride, packed_stride * (size_t)h) != QUARL_OK) {
        fail("%d bits, %d wide: packed read: %s", depth, w, quarl_reader_message(reader));
        free(packed);
        goto done;
    }
    for (size_t f = 0; f < sizeof formats / sizeof formats[0]; ++f) {
        const struct format_case* c = &formats[f];
        if (depth == 24 && c->format == QUARL_FORMAT_INDEXED) continue; /* refused: no indices */
        const size_t bytes = (size_t)w * (size_t)c->bytes;
        unsigned char* expected = malloc(bytes * (size_t)h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reference_pixel(&info, packed_pixel(packed + (size_t)y * packed_stride, x, depth), c->format,
                                expected + (size_t)y * bytes + (size_t)x * (size_t)c->bytes);
        /* Into a buffer whose rows start at odd offsets, with a guard byte
         * after each row that must stay as it was. */
        const size_t stride = bytes + (size_t)c->stride_extra;
        unsigned char* buffer = malloc(stride * (size_t)h + 1);
        memset(buffer, 0xA5, stride * (size_t)h + 1);
        request.format = c->format;
        if (quarl_reader_read(reader, &request, buffer + 1, stride, stride * (size_t)h) != QUARL_OK) {
            fail("%d bits, %d wide, %s: read: %s", depth, w, c->name, quarl_reader_message(reader));
        } else {
            for (int y = 0; y < h; ++y) {
                const unsigned char* row = buffer + 1 + (size_t)y * stride;
                if (memcmp(row, expected + (size_t)y * bytes, bytes) != 0) {
                    fail("%d bits, %d wide, %s: row %d differs from the per-pixel reference", depth, w, c->name, y);
                    break;
                }
                if (buffer[0] != 0xA5 || row[bytes] != 0xA5) {
                    fail("%d bits, %d wide, %s: a byte past row %d was written", depth, w, c->name, y);
                    break;
                }
            }
        }
        free(buffer);
        rows_seen seen = {expected, bytes, 0, 1};
        if (quarl_reader_read_rows(reader, &request, compare_row, &seen) != QUARL_OK || seen.rows != h || !seen.same)
            fail("%d bits, %d wide, %s: rows through the callback differ (%d rows)", depth, w, c->name, seen.rows);
        free(expected);
    }
    free(packed);
done:
    quarl_reader_free(reader);
    free(file.data);
}

int main(void) {
    static const int depths[] = {1, 4, 8, 24};
    (void)load, (void)save;
    for (size_t d = 0; d < sizeof depths / sizeof depths[0]; ++d)
        for (int w = 1; w <= 40; ++w) check(depths[d], w);
    if (failures != 0) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("all passed\n");
    return 0;
}
