/* libquarl: reading and writing GEM IMG files through the QUARL.flt filter, from C.
 *
 * One reader (quarl_reader, opaque) holds one source: a file by path, bytes
 * in memory, or read and seek callbacks. Opening describes the picture
 * (quarl_reader_info); each read then imports it again through the filter,
 * whole, one rectangle or at a resampled size, as indexed, grey, RGB or
 * RGBA bytes, top row first, into the caller's buffer or through a row
 * callback. A read keeps a few rows in memory whatever the header claims
 * and stops at the first read that finds the source exhausted: a file cut
 * short is refused, never padded with repeated rows.
 *
 * Every function that can fail returns a quarl_status; the reader then
 * holds one line for people that says why (quarl_reader_message), the same
 * words the quarl converter prints. Nothing here throws, prints or exits.
 *
 * A writer (quarl_writer, below) writes pictures to IMG files through the
 * same filter.
 *
 *   pkg-config --cflags --libs quarl
 */
#ifndef QUARL_H
#define QUARL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUARL_API __attribute__((visibility("default")))
#else
#define QUARL_API
#endif

#define QUARL_VERSION_MAJOR 0
#define QUARL_VERSION_MINOR 2
#define QUARL_VERSION_PATCH 0
/* 0xMMmmpp: the version of this header. */
#define QUARL_VERSION ((QUARL_VERSION_MAJOR << 16) | (QUARL_VERSION_MINOR << 8) | QUARL_VERSION_PATCH)

/* The version of the linked library, in the form of QUARL_VERSION. */
QUARL_API int quarl_version(void);

typedef enum quarl_status {
    QUARL_OK = 0,
    QUARL_ERROR_ARGUMENT = 1,     /* a null pointer, bad request or buffer, no open source */
    QUARL_ERROR_FILTER = 2,       /* QUARL.flt cannot be found or loaded */
    QUARL_ERROR_IO = 3,           /* the source cannot be opened or read */
    QUARL_ERROR_FORMAT = 4,       /* not an IMG file the filter reads, or refused by it */
    QUARL_ERROR_TRUNCATED = 5,    /* the file is cut short */
    QUARL_ERROR_TOO_LARGE = 6,    /* more pixels than the reader's pixel cap */
    QUARL_ERROR_CANCELLED = 7,    /* quarl_reader_cancel, or a progress or row callback said stop */
    QUARL_ERROR_MEMORY = 8,       /* out of memory */
    QUARL_ERROR_FILTER_FAULT = 9, /* the filter delivered rows it should not have */
    QUARL_ERROR_UNSUPPORTED = 10, /* writing: the picture cannot be written as asked (size, palette) */
    /* Not a status: gives the enumerations the range of an int, so that any
     * value a caller passes is one they can hold, and is refused. */
    QUARL_STATUS_INT_RANGE = 0x7FFFFFFF
} quarl_status;

/* A short name for a status ("QUARL_ERROR_TRUNCATED"); never null. */
QUARL_API const char* quarl_status_name(quarl_status status);

typedef enum quarl_pixel_format {
    QUARL_FORMAT_INDEXED = 0, /* 1 byte a pixel: the palette index (not for 24-bit files) */
    QUARL_FORMAT_GREY = 1,    /* 1 byte a pixel: the mean of red, green and blue, rounded; the
                               * colours themselves when quarl_info.grey says they are grey */
    QUARL_FORMAT_RGB = 2,     /* 3 bytes a pixel: red, green, blue */
    QUARL_FORMAT_RGBA = 3,    /* 4 bytes a pixel: red, green, blue, 255 */
    QUARL_FORMAT_PACKED = 4,  /* quarl_info's bits_per_pixel: at 1, 4 and 8 bits the indices of
                               * INDEXED rows packed from the most significant bit down (the bits
                               * past the last pixel unspecified), at 24 bits 3 bytes a pixel:
                               * blue, green, red. For a plain file these are the rows as the filter
                               * hands them over, passed on without a conversion */
    QUARL_FORMAT_INT_RANGE = 0x7FFFFFFF
} quarl_pixel_format;

/* Bytes a pixel of `format` takes, 0 for an unknown format and for
 * QUARL_FORMAT_PACKED, whose pixels need not fill whole bytes. */
QUARL_API int quarl_format_bytes(quarl_pixel_format format);

/* Bytes a row of `width` pixels of `format` takes in a picture of
 * `bits_per_pixel` (quarl_info): width x quarl_format_bytes, or
 * (width x bits_per_pixel + 7) / 8 for QUARL_FORMAT_PACKED; 0 for an
 * unknown format or depth, or a width below 1. */
QUARL_API size_t quarl_row_bytes(quarl_pixel_format format, int32_t bits_per_pixel, int32_t width);

typedef struct quarl_reader quarl_reader;

/* Read and seek callbacks for quarl_reader_open_callbacks. `read` returns
 * the bytes it put into `buffer` (0 at the end, -1 on error); `seek` moves
 * to `offset` from the start and returns 0, or -1 on error; `size` returns
 * the source's size in bytes, or -1 when unknown (the reader then seeks to
 * the end by reading). */
typedef struct quarl_io {
    long (*read)(void* user, void* buffer, size_t size);
    int (*seek)(void* user, uint64_t offset);
    int64_t (*size)(void* user); /* may be null */
} quarl_io;

/* A new reader with nothing open, or null when out of memory. */
QUARL_API quarl_reader* quarl_reader_new(void);
QUARL_API void quarl_reader_free(quarl_reader* reader);

/* The filter to load, before the first open. Null or "" (the default)
 * looks for it as the converter does: the file QUARL_FILTER names, else
 * QUARL.flt beside this library, else the installed filter folder. The
 * filter is loaded once per process, at the first open that needs it. */
QUARL_API quarl_status quarl_reader_set_filter(quarl_reader* reader, const char* path);

/* The most pixels (width x height of the rows asked for) a read
 * delivers; larger requests are refused with QUARL_ERROR_TOO_LARGE before
 * the filter runs. An area reduction counts the rows it delivers, not the
 * picture it averages. 0: no cap. Default QUARL_DEFAULT_PIXEL_CAP. */
#define QUARL_DEFAULT_PIXEL_CAP ((uint64_t)1 << 28)
QUARL_API void quarl_reader_set_pixel_cap(quarl_reader* reader, uint64_t pixels);

/* Called as a read goes on with the percent done (0..100); a nonzero
 * return cancels the read. */
typedef int (*quarl_progress_fn)(void* user, int percent);
QUARL_API void quarl_reader_set_progress(quarl_reader* reader, quarl_progress_fn progress, void* user);

/* Asks a read under way (on another thread, or from a callback) to stop:
 * it returns QUARL_ERROR_CANCELLED. The request is cleared when the next
 * read starts. */
QUARL_API void quarl_reader_cancel(quarl_reader* reader);

/* Open a source and describe it through the filter. The filter seeks, so
 * a path must name a file that can seek (not a pipe: read one into memory,
 * or serve it through callbacks). The memory must stay
 * valid, unchanged, until the reader is freed or opens another source; so
 * must the callbacks' `user`. */
QUARL_API quarl_status quarl_reader_open_path(quarl_reader* reader, const char* path);
QUARL_API quarl_status quarl_reader_open_memory(quarl_reader* reader, const void* data, size_t size);
QUARL_API quarl_status quarl_reader_open_callbacks(quarl_reader* reader, const quarl_io* io, void* user);

/* The most bytes of a file's start that opening reads to describe it: the
 * longest header of the variants read (XIMG with a palette of 256 entries,
 * 11 + 3 x 256 words). A caller that collects a file as it arrives can
 * describe it once it holds this much, or the header's own length (word 1,
 * in 16-bit words) where that is less. */
#define QUARL_LONGEST_HEADER_BYTES 1558

/* What the filter's open reports, and the header as stored. */
typedef struct quarl_info {
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;  /* 1, 4, 8 or 24 (24 also for packed 16- and 32-bit pixels) */
    int32_t planes;          /* header word 3 */
    int32_t palette_count;   /* entries of palette; 0 for 24 bits */
    uint8_t palette[256][3]; /* red, green, blue */
    int32_t grey;            /* 1 when every palette colour is a grey: GREY rows lose nothing;
                              * 0 otherwise, and for 24 bits */
    uint32_t pixel_width;    /* micrometres (header word 5; 0: unknown) */
    uint32_t pixel_height;   /* micrometres (header word 6) */
    int32_t header_words;    /* words of `words`: 9 when word 2 says 9 or more, else 8 */
    uint16_t words[10];      /* words[1] .. words[9] as stored, the rest 0 */
    int64_t file_size;       /* bytes, -1 when unknown */
    /* Since 0.2: the header variant. The filter reads plain headers; the
     * library reads the variants around it and hands the filter their
     * records. */
    int32_t variant;              /* QUARL_VARIANT_* */
    char variant_name[40];        /* "IMG", "XIMG", "STTT", "HyperPaint", "TIMG", "IMG (header version 2)" */
    int32_t variant_header_words; /* header length in words, word 2 as stored */
    int32_t packed_bits;          /* 16, 24 or 32: packed pixels, read as 24 bits (RGB); 0 for bit planes */
    int32_t file_palette_count;   /* entries of the palette the file carries (XIMG, STTT, HyperPaint), 0: none;
                                    * then palette holds them, indexed by the file's pixel values, and
                                    * INDEXED rows are those values */
    int32_t palette_clamped;      /* XIMG palette values above 1000, clamped to 1000 */
    char colours[120];            /* what the colours are, for people: "the file's palette of 16 RGB colours" */
} quarl_info;

/* quarl_info.variant */
#define QUARL_VARIANT_PLAIN 0      /* the plain 8- or 9-word header (any version 0 to 3) */
#define QUARL_VARIANT_XIMG 1       /* "XIMG": an RGB palette, or packed pixels at 16, 24, 32 planes */
#define QUARL_VARIANT_STTT 2       /* "STTT": Atari ST/STE colour words */
#define QUARL_VARIANT_HYPERPAINT 3 /* 25 words, word 9 0x0080: 16 ST colour words */
#define QUARL_VARIANT_TIMG 4       /* "TIMG": packed 15-bit pixels */
#define QUARL_VARIANT_LONG 5       /* a longer header of words not understood: plain colours */

QUARL_API quarl_status quarl_reader_info(const quarl_reader* reader, quarl_info* info);

typedef enum quarl_region {
    QUARL_REGION_WHOLE = 0,
    QUARL_REGION_RECT = 1,      /* rect: left, top, right, bottom, inclusive, top row 0 */
    QUARL_REGION_RESAMPLED = 2, /* width x height, as `scale` says */
    QUARL_REGION_INT_RANGE = 0x7FFFFFFF
} quarl_region;

/* How a resampled request brings the picture to its size.
 *
 * QUARL_SCALE_AREA, the default (0, so that a request zero-filled or
 * written without the field averages): each output pixel is the mean of
 * the picture's pixels it covers, each weighted by the part of it inside,
 * rounded once, halves up; a halftone or a 1-bit page becomes even grey, a
 * rule one pixel thin stays as a grey line. Only an axis that gets smaller
 * is averaged: one that keeps its size or grows takes the nearest pixels,
 * as QUARL_SCALE_NEAREST does, so a picture that is enlarged both ways
 * comes out as with QUARL_SCALE_NEAREST. The filter imports the whole
 * picture for it (the time of a whole read, more or less), and the reader
 * keeps a row of sums of the picture's width, whatever its height. GREY
 * rows average each pixel's grey (as a GREY read gives it); RGB and RGBA
 * rows average red, green and blue each (alpha stays 255).
 * Averaged pixels have no palette index: QUARL_FORMAT_INDEXED is refused
 * for a request that makes either side smaller (ask for GREY, RGB or RGBA,
 * or for QUARL_SCALE_NEAREST).
 *
 * QUARL_SCALE_NEAREST: the filter's own resampled import, which drops or
 * repeats whole rows and columns (pixel x of the output takes pixel
 * x * picture width / width); fast, and every pixel one of the picture's,
 * but a reduced halftone turns into a pattern and thin lines can vanish. */
typedef enum quarl_scale {
    QUARL_SCALE_AREA = 0,
    QUARL_SCALE_NEAREST = 1,
    QUARL_SCALE_INT_RANGE = 0x7FFFFFFF
} quarl_scale;

typedef struct quarl_request {
    quarl_pixel_format format;
    quarl_region region;
    int32_t rect[4];
    int32_t width;
    int32_t height;
    /* Resampled requests only. */
    quarl_scale scale;
} quarl_request;

/* The size of the rows a request delivers: for a rectangle, its part
 * inside the picture (one that misses the picture is refused). */
QUARL_API quarl_status quarl_reader_output_size(quarl_reader* reader, const quarl_request* request, int32_t* width,
                                                int32_t* height);

/* The rows into `buffer`: output height rows of `stride` bytes each (at
 * least width x bytes a pixel), top row first. `size` is the buffer's
 * size. On failure the buffer's contents are unspecified. */
QUARL_API quarl_status quarl_reader_read(quarl_reader* reader, const quarl_request* request, void* buffer,
                                         size_t stride, size_t size);

/* The rows one at a time, top row first: `row` holds width pixels of the
 * request's format and is valid during the call. A QUARL_FORMAT_PACKED row
 * may be read up to the next multiple of 4 bytes (what lies past its pixels
 * is unspecified): for a plain file it is the filter's own row, handed on
 * without a copy. A
 * nonzero return stops the read (QUARL_ERROR_CANCELLED). */
typedef int (*quarl_row_fn)(void* user, int32_t y, const uint8_t* row, int32_t width);
QUARL_API quarl_status quarl_reader_read_rows(quarl_reader* reader, const quarl_request* request, quarl_row_fn row,
                                              void* user);

/* The last failure's line ("" after a success); valid until the next call
 * on the reader. The filter's own code and its name when it gave one:
 * "cannot import: ErrBadData: ... (ErrBadData 26486)". */
QUARL_API const char* quarl_reader_message(const quarl_reader* reader);
/* The filter's error code of the last failure, 0 when it gave none. */
QUARL_API int32_t quarl_reader_filter_code(const quarl_reader* reader);

/* The rows one at a time, top row first, converted straight into memory
 * the caller gives as they come: `place` returns where row y (width pixels
 * of the request's format) goes, for a caller whose buffer grows with the
 * rows that really arrive; null stops the read (QUARL_ERROR_CANCELLED).
 * The row is complete when `place` is called for the next one, or when
 * the read returns QUARL_OK. */
typedef uint8_t* (*quarl_row_place_fn)(void* user, int32_t y, int32_t width);
QUARL_API quarl_status quarl_reader_read_rows_into(quarl_reader* reader, const quarl_request* request,
                                                   quarl_row_place_fn place, void* user);

/* The filter the reader loads: the path quarl_reader_set_filter gave, else
 * the one found as it describes (QUARL_FILTER, beside this library, the
 * installed filter folder). Null when none is found; quarl_reader_message
 * then says where it was looked for. The text is valid until the next call
 * on the reader. For a program that reports which filter it uses, or
 * drives the same filter by its entry point where this library has no
 * call yet. */
QUARL_API const char* quarl_reader_filter_path(quarl_reader* reader);

/* ---------------------------------------------------------------- writing
 *
 * One writer (quarl_writer, opaque) writes pictures to IMG files through
 * the filter's export, with the quarl converter's rules: a picture whose
 * palette an IMG header holds keeps it and its indices; any other goes to
 * the smallest depth that holds its colours exactly (black and white 1
 * bit, one 16-colour palette 4 bits with the indices remapped, grey on the
 * grey ramps, else 24-bit true colour), unless a depth is forced
 * (quarl_writer_set_depth), which maps each colour to its nearest there
 * (or dithers, quarl_writer_set_dither). Transparent pixels are
 * composited over a background colour. With QUARL_PALETTE_XIMG a palette
 * no plain header holds is written with the picture's own colours as an
 * XIMG file (the long header most GEM IMG readers take) rather than in
 * true colour. What a write changed in the picture comes back as notes
 * (quarl_writer_note), one line each, the words the converter prints;
 * nothing is printed.
 *
 * The rows come from a row callback, asked for as the export needs them,
 * top row first (a row may be asked for again, and the depth choice may
 * look over all of them before the export starts: the callback must give
 * the same bytes each time), or from the caller's buffer. The writer
 * keeps a few rows, whatever the picture's size.
 */
typedef struct quarl_writer quarl_writer;

/* The picture to write. Rows are in `format`: INDEXED 1 byte a pixel (an
 * index below palette_count), GREY 1 byte, RGB 3, RGBA 4 (red, green,
 * blue, alpha: 0 transparent, 255 opaque). */
typedef struct quarl_picture {
    int32_t width;             /* 1 .. 65535: what an IMG header holds */
    int32_t height;            /* 1 .. 65535 */
    quarl_pixel_format format; /* INDEXED, GREY, RGB or RGBA */
    int32_t palette_count;     /* INDEXED: 1 .. 256 entries; unused otherwise */
    uint8_t palette[256][3];   /* INDEXED: red, green, blue */
    uint32_t pixel_width;      /* micrometres, 1 .. 65535 (header word 5); 0: 352 (72 dpi) */
    uint32_t pixel_height;     /* micrometres (header word 6); 0: 352 */
} quarl_picture;

/* Fills one row: `row` has room for `width` pixels of the picture's
 * format; y is 0 for the top row. A nonzero return stops the write
 * (QUARL_ERROR_CANCELLED). */
typedef int (*quarl_row_source_fn)(void* user, int32_t y, uint8_t* row, int32_t width);

/* Where the rows come from: `row` (with `user`), or when it is null the
 * buffer `pixels` of `size` bytes holding height rows of `stride` bytes
 * (at least width x bytes a pixel), top row first. */
typedef struct quarl_source {
    quarl_row_source_fn row;
    void* user;
    const void* pixels;
    size_t stride;
    size_t size;
} quarl_source;

/* Write callbacks for quarl_writer_write_callbacks: `write` takes `size`
 * bytes and returns 0, or nonzero on error (the write then fails with
 * QUARL_ERROR_IO). Bytes come in file order, each once; after a failed
 * write what was handed over is not an IMG file and is to be discarded. */
typedef struct quarl_output {
    int (*write)(void* user, const void* data, size_t size);
} quarl_output;

/* How a palette that no plain IMG header holds is written. */
typedef enum quarl_palette_mode {
    QUARL_PALETTE_PLAIN = 0, /* the default: mapped as above, true colour where nothing else holds it */
    QUARL_PALETTE_XIMG = 1,  /* an XIMG file with the picture's palette, at 1, 4 or 8 planes */
    QUARL_PALETTE_INT_RANGE = 0x7FFFFFFF
} quarl_palette_mode;

/* A new writer with the default options (depth 0, no dither, white
 * background, plain palettes), or null when out of memory. */
QUARL_API quarl_writer* quarl_writer_new(void);
QUARL_API void quarl_writer_free(quarl_writer* writer);

/* The filter to load, as for quarl_reader_set_filter. */
QUARL_API quarl_status quarl_writer_set_filter(quarl_writer* writer, const char* path);

/* Options for the writes that follow.
 * depth: 0 (auto, the rules above), 1, 4, 8 (that depth, mapping colours to
 * its nearest) or 24 (true colour); anything else is refused.
 * dither: nonzero spreads the difference of mapped colours
 * (Floyd-Steinberg); only with depth 1, 4 or 8 (else refused at the write).
 * background: red, green, blue under transparent pixels (RGBA).
 * palette mode: QUARL_PALETTE_PLAIN or QUARL_PALETTE_XIMG, which applies
 * to indexed and grey pictures that no plain header holds as they are:
 * with depth 0 where they would go to true colour, with a forced depth of
 * 1, 4 or 8 where mapping them to that depth's colours would change
 * pixels and their indices fit the depth; a palette a plain header holds,
 * and RGB, stay plain. */
QUARL_API quarl_status quarl_writer_set_depth(quarl_writer* writer, int32_t depth);
QUARL_API quarl_status quarl_writer_set_dither(quarl_writer* writer, int dither);
QUARL_API quarl_status quarl_writer_set_background(quarl_writer* writer, uint8_t red, uint8_t green, uint8_t blue);
QUARL_API quarl_status quarl_writer_set_palette_mode(quarl_writer* writer, quarl_palette_mode mode);

/* Called as a write goes on with the percent done (0..100); a nonzero
 * return cancels the write. */
QUARL_API void quarl_writer_set_progress(quarl_writer* writer, quarl_progress_fn progress, void* user);
/* Asks a write under way (on another thread, or from a callback) to stop:
 * it returns QUARL_ERROR_CANCELLED. Cleared when the next write starts. */
QUARL_API void quarl_writer_cancel(quarl_writer* writer);

/* Writes the picture to the file `path`: to a new temporary file beside it,
 * renamed over it only when the write succeeded (a symbolic link is
 * written through to its file; a file replaced keeps its permission bits),
 * so that a failed write leaves `path` as it was. A path that names
 * something other than a regular file, or a file without write permission,
 * is refused. */
QUARL_API quarl_status quarl_writer_write_path(quarl_writer* writer, const quarl_picture* picture,
                                               const quarl_source* source, const char* path);
/* The same through write callbacks. */
QUARL_API quarl_status quarl_writer_write_callbacks(quarl_writer* writer, const quarl_picture* picture,
                                                    const quarl_source* source, const quarl_output* output, void* user);
/* The same into memory: *data gets a buffer of *size bytes, to be freed
 * with quarl_free (null and 0 on failure). */
QUARL_API quarl_status quarl_writer_write_memory(quarl_writer* writer, const quarl_picture* picture,
                                                 const quarl_source* source, void** data, size_t* size);
QUARL_API void quarl_free(void* data);

/* What the last successful write wrote. */
typedef struct quarl_written {
    int32_t bits_per_pixel; /* the depth the file holds: 1, 4, 8 or 24 */
    int32_t planes;         /* header word 3 */
    int32_t ximg;           /* 1 for an XIMG file, 0 for a plain header */
    int32_t header_words;   /* header word 2 */
    uint64_t bytes;         /* the file's size */
} quarl_written;
QUARL_API quarl_status quarl_writer_written(const quarl_writer* writer, quarl_written* written);

/* What the last write changed in the picture, one line each for people
 * ("12 of 40000 pixels changed: mapped to the nearest of the standard
 * colours (4 bits)", "alpha composited over #ffffff"): the number of
 * notes, and note `index` (null past the last); valid until the next
 * write or free. */
QUARL_API int32_t quarl_writer_note_count(const quarl_writer* writer);
QUARL_API const char* quarl_writer_note(const quarl_writer* writer, int32_t index);

/* The last failure's line ("" after a success), and the filter's error code
 * of it (0 when it gave none), as for the reader. */
QUARL_API const char* quarl_writer_message(const quarl_writer* writer);
QUARL_API int32_t quarl_writer_filter_code(const quarl_writer* writer);

#ifdef __cplusplus
}
#endif

#endif /* QUARL_H */
