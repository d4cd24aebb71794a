/* libquarl's reader on the bundled samples and on bad inputs, from C, with
 * the rows compared against what the converter writes.
 *
 *   reader_test QUARL SAMPLES WORKDIR
 *
 * QUARL is the converter, SAMPLES the folder of sample IMG files, WORKDIR a
 * folder for the converter's outputs and the made-up bad files. */
#define _POSIX_C_SOURCE 200809L
#include <quarl.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Runs the converter as a child process and the library in this process over the same pictures,
   and reports each difference through fail. The samples are compared by region, source and pixel
   format, and area reductions also against averages worked out here from whole reads. Made-up bad
   files and wrong requests then check the refusals and their messages. The three paths below are
   set once by main before the first check, because the helpers build their file names and commands
   from them. The checks overwrite fixed file names in the work folder, so two runs at once need
   separate folders. The peak memory test covers the whole process, so it has to come after the
   area reductions. */
static const char* quarl_program;
static const char* samples;
static const char* work;

#include "tests/libquarl/c_support.h"

/* A binary PPM (P6) or PGM (P5) of maxval 255, as the converter writes them:
 * its samples, or NULL. */
static unsigned char* load_pnm(const char* path, int* width, int* height, int* channels) {
    /* The loaded bytes belong to this function and are freed on each path out; the samples are
       returned in a block of their own, which the caller frees. */
    bytes b = load(path);
    if (b.data == NULL) return NULL;
    int w, h, maxval, used = 0;
    char kind;
    /* %n stores how many characters the header took and does not count towards sscanf's result, so
       a full match gives 4. A header with a comment line in it does not match and gives NULL. */
    if (sscanf((const char*)b.data, "P%c %d %d %d%n", &kind, &w, &h, &maxval, &used) != 4 || maxval != 255 ||
        (kind != '5' && kind != '6')) {
        free(b.data);
        return NULL;
    }
    *channels = kind == '6' ? 3 : 1;
    size_t need = (size_t)w * (size_t)h * (size_t)*channels;
    /* One whitespace byte stands between the maxval and the samples, hence used + 1. For "P6",
       "640 480" and "255" on three lines, used is 14 and the samples start at offset 15. Surplus
       bytes at the end are accepted. */
    if ((size_t)used + 1 + need > b.size) {
        free(b.data);
        return NULL;
    }
    /* The trailing underscore keeps this apart from the file-level samples, which is the folder's
       path. */
    unsigned char* samples_ = malloc(need);
    memcpy(samples_, b.data + used + 1, need);
    free(b.data);
    *width = w;
    *height = h;
    return samples_;
}

/* The converter's first line on stderr for `arguments` (the part after
 * "quarl: FILE: "), and its exit status. */
static int converter(const char* arguments, char* message, size_t size) {
    /* The arguments go to the shell as they are, so that options split into words; callers put the
       single quotes round their own paths. Only the program and the error file are quoted here. */
    char command[8192], errors[1024];
    snprintf(errors, sizeof errors, "%s/converter.err", work);
    snprintf(command, sizeof command, "'%s' -q %s 2>'%s'", quarl_program, arguments, errors);
    int status = system(command);
    /* The message is emptied first, so a converter that writes nothing to stderr gives "" and not
       old contents. Callers that want only the status pass NULL. */
    if (message != NULL) {
        message[0] = '\0';
        FILE* f = fopen(errors, "r");
        if (f != NULL) {
            char line[1024] = "";
            if (fgets(line, sizeof line, f) != NULL) {
                line[strcspn(line, "\n")] = '\0';
                /* "quarl: PATH: message": the message follows the second ": " */
                char* at = strstr(line, ": ");
                /* In "quarl: /w/half.img: some text" the first ": " ends the program's name and
                   the second ends the path, which leaves "some text". A line with fewer than two
                   separators is copied whole. */
                at = at != NULL ? strstr(at + 2, ": ") : NULL;
                snprintf(message, size, "%s", at != NULL ? at + 2 : line);
            }
            fclose(f);
        }
    }
    /* This is what system returns, a wait status and not the plain exit code, so callers may only
       compare it with 0. */
    return status;
}

/* ------------------------------------------------------------ sources */

typedef struct memory_io {
    /* Borrowed, not copied: the bytes must stay allocated for as long as the reader may call
       io_read. */
    const bytes* b;
    /* May lie past the end after a seek; io_read then finds nothing left. */
    size_t position;
    int fail_reads_after; /* reads that succeed before the rest fail; -1: none */
    /* Counts only while fail_reads_after is not negative, because the test in io_read stops before
       the increment otherwise. */
    int reads;
} memory_io;

/* Copies what is left, up to the size asked for, and moves the position on. A short count or 0
   means the end of the data, and -1 a failed read. */
static long io_read(void* user, void* buffer, size_t size) {
    memory_io* m = user;
    /* With fail_reads_after at 2 the first two reads see counts 0 and 1 and succeed; the third
       sees 2 and fails, as does each read after it. */
    if (m->fail_reads_after >= 0 && m->reads++ >= m->fail_reads_after) return -1;
    /* Comparing before subtracting keeps the unsigned difference from wrapping to a huge count
       when the position is past the end. */
    size_t left = m->position < m->b->size ? m->b->size - m->position : 0;
    size_t n = left < size ? left : size;
    memcpy(buffer, m->b->data + m->position, n);
    m->position += n;
    return (long)n;
}
/* Accepts offsets past the end too, since io_read copes with them, so a seek through this callback
   does not fail. */
static int io_seek(void* user, uint64_t offset) {
    ((memory_io*)user)->position = (size_t)offset;
    return 0;
}
static int64_t io_size(void* user) { return (int64_t)((memory_io*)user)->b->size; }

/* The checks loop from FROM_PATH to FROM_CALLBACKS_NO_SIZE and use the value as an index into
   source_names. A new kind goes between those two, with its name at the same place in the array. */
typedef enum source_kind { FROM_PATH, FROM_MEMORY, FROM_CALLBACKS, FROM_CALLBACKS_NO_SIZE } source_kind;
static const char* const source_names[] = {"path", "memory", "callbacks", "callbacks without size"};

/* Opens `path` in `reader` the way `kind` says; `b` and `m` hold what the
 * memory and callback sources read. */
static quarl_status open_as(quarl_reader* reader, source_kind kind, const char* path, bytes* b, memory_io* m) {
    /* Static, so both tables outlive this call; the reader goes on reading after open_as has
       returned. */
    static const quarl_io io = {io_read, io_seek, io_size};
    static const quarl_io io_no_size = {io_read, io_seek, NULL};
    /* A path source leaves b and m untouched, so callers set b.data to NULL beforehand and can
       then free it whatever the kind. */
    if (kind == FROM_PATH) return quarl_reader_open_path(reader, path);
    *b = load(path);
    /* The reader is handed the loaded bytes themselves. Callers therefore free the reader first
       and b.data after it. */
    if (kind == FROM_MEMORY) return quarl_reader_open_memory(reader, b->data, b->size);
    m->b = b;
    m->position = 0;
    /* No failure is planned here; the test of a failing read fills in its own memory_io. */
    m->fail_reads_after = -1;
    m->reads = 0;
    return quarl_reader_open_callbacks(reader, kind == FROM_CALLBACKS ? &io : &io_no_size, m);
}

/* ------------------------------------------------------------ rows */

typedef struct collected {
    /* Allocated by the caller for the full output, with rows packed tightly: width *
       bytes_per_pixel bytes each and no padding. */
    unsigned char* data;
    int width;
    int bytes_per_pixel;
    /* The rows seen so far, which is also the y the next row must have. */
    int rows;
    int stop_at; /* the row whose callback returns nonzero; -1: none */
    /* Starts at 1 and drops to 0 for good at the first row with the wrong y or width. */
    int in_order;
} collected;

/* Copies row y to its own place in the buffer, so order is judged by the rows counter and not by
   where the bytes land. Row 2 of a picture 640 wide at 3 bytes a pixel goes to offset 3840. */
static int collect_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    collected* c = user;
    if (y != c->rows || width != c->width) c->in_order = 0;
    memcpy(c->data + (size_t)y * (size_t)width * (size_t)c->bytes_per_pixel, row,
           (size_t)width * (size_t)c->bytes_per_pixel);
    ++c->rows;
    /* The row has been copied and counted by now, so a stop_at of 2 leaves rows at 3. */
    return y == c->stop_at;
}

/* Pixel x of a QUARL_FORMAT_PACKED row: its index, or red | green << 8 |
 * blue << 16 at 24 bits (stored blue, green, red). */
static uint32_t packed_pixel(const unsigned char* row, int x, int bits) {
    /* The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is bit 5 of byte 1; at 4 bits,
       x = 3 is the low half of byte 1; at 24 bits, x = 2 takes bytes 6 to 8, with red last. */
    switch (bits) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return x % 2 ? row[x / 2] & 0x0Fu : (uint32_t)row[x / 2] >> 4;
    case 8: return row[x];
    default: return row[3 * x + 2] | (uint32_t)row[3 * x + 1] << 8 | (uint32_t)row[3 * x] << 16;
    }
}

/* Packed rows through the callback against the same rows read into a
 * buffer. */
typedef struct packed_rows {
    /* Borrowed from the buffer read just before, which must hold all the rows the callback will
       see. */
    const unsigned char* expected;
    size_t stride;
    int bits;
    int rows;
    /* Starts at 1; the first difference clears it and the remaining pixels are then skipped. */
    int same;
} packed_rows;

/* Compares pixel by pixel and not with memcmp, so the unused bits at the end of a row do not
   matter: 37 pixels at 1 bit take 5 bytes, whose last 3 bits belong to no pixel. */
static int compare_packed_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    packed_rows* p = user;
    if (y != p->rows) p->same = 0;
    const unsigned char* want = p->expected + (size_t)y * p->stride;
    for (int x = 0; x < width && p->same; ++x)
        if (packed_pixel(row, x, p->bits) != packed_pixel(want, x, p->bits)) p->same = 0;
    /* Rows are counted even after a mismatch, so that the failure message tells a short read from
       wrong pixels. */
    ++p->rows;
    return 0;
}

/* quarl_reader_read_rows_into's placing callback over a collected buffer:
 * the place of row y, or null at stop_at. */
static uint8_t* place_row(void* user, int32_t y, int32_t width) {
    /* Unlike collect_row this sees no pixels: it runs before the row is written and only says
       where the row goes. */
    collected* c = user;
    if (y != c->rows || width != c->width) c->in_order = 0;
    /* The stop comes before the count, so a stop_at of 3 leaves rows at 3, where collect_row needs
       a stop_at of 2 for the same count. */
    if (y == c->stop_at) return NULL;
    ++c->rows;
    return c->data + (size_t)y * (size_t)width * (size_t)c->bytes_per_pixel;
}

/* ------------------------------------------------------------ the samples */

typedef struct region_case {
    const char* name;
    const char* options; /* the converter's for the same rows */
    /* These fields must ask for the same rows as `options`: the expected picture comes from the
       option string, the library's from the fields. */
    quarl_region region;
    /* Left, top, right and bottom, with the last two included: 7,9,7,9 is one pixel, and 3,5,40,33
       is 38 x 29. */
    int32_t rect[4];
    /* The output size for a resampled region; 0 for the other regions. */
    int32_t width, height;
    quarl_scale scale;
} region_case;

/* The converter's --size averages a reduction, as the default area rule
 * does (grey rows for a grey picture, else true colour), and picks the
 * nearest pixels with --scale nearest. An enlargement by the area rule is
 * the nearest one. */
static const region_case regions[] = {
    {"whole", "", QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA},
    {"rectangle", "--rect 3,5,40,33", QUARL_REGION_RECT, {3, 5, 40, 33}, 0, 0, QUARL_SCALE_AREA},
    {"rectangle past the edges",
     "--rect -4,-4,10000,20",
     QUARL_REGION_RECT,
     {-4, -4, 10000, 20},
     0,
     0,
     QUARL_SCALE_AREA},
    {"one pixel", "--rect 7,9,7,9", QUARL_REGION_RECT, {7, 9, 7, 9}, 0, 0, QUARL_SCALE_AREA},
    {"resampled down, nearest",
     "--size 37,23 --scale nearest",
     QUARL_REGION_RESAMPLED,
     {0, 0, 0, 0},
     37,
     23,
     QUARL_SCALE_NEAREST},
    {"resampled down, area", "--size 37,23", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 37, 23, QUARL_SCALE_AREA},
    {"narrower, taller, area", "--size 50,700", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 50, 700, QUARL_SCALE_AREA},
    {"resampled up, nearest",
     "--size 301,211 --scale nearest",
     QUARL_REGION_RESAMPLED,
     {0, 0, 0, 0},
     301,
     211,
     QUARL_SCALE_NEAREST},
    {"resampled up, area", "--size 701,491", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 701, 491, QUARL_SCALE_AREA},
};

/* What a sample must turn out to be. These facts are written down here by hand and not taken from
   the converter or the library. */
typedef struct sample_case {
    const char* file;
    int bits;
    int grey; /* its palette is grey: the converter writes it as PGM, and refuses PGM for the others */
} sample_case;

/* Both the region checks and the area reductions walk this table, so a file added here goes
   through both. */
static const sample_case sample_files[] = {
    {"bands-4planes.img", 4, 0},    {"eightword-4planes.img", 4, 0}, {"grey-8planes.img", 8, 1},
    {"grey16-4planes.img", 4, 1},   {"page-1bit.img", 1, 1},         {"rgb-truecolour.img", 24, 0},
    {"standard-4planes.img", 4, 0}, {"text-1bit.img", 1, 1},
};

/* Counts words from 1, high byte first: word 7, the width, is bytes 12 and 13. A file too short to
   hold the word gives 0 and no read past its end. */
static uint16_t word_of(const bytes* b, int n) {
    return b->size >= (size_t)(2 * n) ? (uint16_t)(b->data[2 * n - 2] << 8 | b->data[2 * n - 1]) : 0;
}

/* Holds the library's info against header words read straight from the file, with no help from the
   converter: word 3 for the planes, 5 and 6 for the pixel size, 7 and 8 for width and height. */
static void check_info(const sample_case* s, const char* path) {
    quarl_reader* reader = quarl_reader_new();
    bytes file = load(path);
    quarl_info info;
    if (quarl_reader_open_path(reader, path) != QUARL_OK || quarl_reader_info(reader, &info) != QUARL_OK) {
        fail("%s: open: %s", s->file, quarl_reader_message(reader));
    } else {
        /* Word 2 is the header's own length in words. Only a 9 there makes nine words expected;
           any other value counts as eight. */
        int words = word_of(&file, 2) == 9 ? 9 : 8;
        if (info.width != word_of(&file, 7) || info.height != word_of(&file, 8) || info.bits_per_pixel != s->bits ||
            info.planes != word_of(&file, 3) || info.pixel_width != word_of(&file, 5) ||
            info.pixel_height != word_of(&file, 6) || info.header_words != words ||
            info.file_size != (int64_t)file.size)
            fail("%s: info %dx%d, %d bits, %d planes, %ux%u um, %d words, %lld bytes", s->file, info.width, info.height,
                 info.bits_per_pixel, info.planes, info.pixel_width, info.pixel_height, info.header_words,
                 (long long)info.file_size);
        /* info.words is indexed from 1, like word_of. With an eight-word header the ninth entry
           must be 0, and not the first bytes of picture data that follow the header. */
        for (int n = 1; n <= 9; ++n)
            if (info.words[n] != (n <= words ? word_of(&file, n) : 0)) fail("%s: header word %d", s->file, n);
        if (info.grey != s->grey) fail("%s: grey %d, wanted %d", s->file, info.grey, s->grey);
        /* The palette has one entry for each possible index, so 2 at 1 bit, 16 at 4 bits and 256
           at 8 bits. True colour has none. */
        int want = s->bits == 24 ? 0 : 1 << s->bits;
        if (info.palette_count != want) fail("%s: %d palette entries, wanted %d", s->file, info.palette_count, want);
    }
    free(file.data);
    quarl_reader_free(reader);
}

/* Every region of one sample from every source, in every format, against
 * the converter's PPM (and PGM for grey pictures). */
static void check_sample(const sample_case* s) {
    char path[1024], out[1024], arguments[4096];
    snprintf(path, sizeof path, "%s/%s", samples, s->file);
    check_info(s, path);
    for (size_t r = 0; r < sizeof regions / sizeof regions[0]; ++r) {
        const region_case* region = &regions[r];
        /* Each region overwrites the same file, so its pixels are loaded before the converter runs
           again. */
        snprintf(out, sizeof out, "%s/expected.ppm", work);
        snprintf(arguments, sizeof arguments, "convert '%s' '%s' %s", path, out, region->options);
        if (converter(arguments, NULL, 0) != 0) {
            fail("%s, %s: the converter failed", s->file, region->name);
            continue;
        }
        int w, h, channels;
        unsigned char* expected = load_pnm(out, &w, &h, &channels);
        /* load_pnm leaves channels unset when it returns NULL, so the pointer has to be tested
           first. */
        if (expected == NULL || channels != 3) {
            fail("%s, %s: the converter's PPM cannot be read", s->file, region->name);
            free(expected);
            continue;
        }
        /* Stays NULL for colour pictures, and when the converter's PGM cannot be made or read. The
           grey rows are then compared with the RGB means alone. */
        unsigned char* expected_grey = NULL;
        if (s->grey) {
            snprintf(out, sizeof out, "%s/expected.pgm", work);
            snprintf(arguments, sizeof arguments, "convert '%s' '%s' %s", path, out, region->options);
            int gw, gh, gc;
            if (converter(arguments, NULL, 0) != 0 || (expected_grey = load_pnm(out, &gw, &gh, &gc)) == NULL ||
                gc != 1 || gw != w || gh != h)
                fail("%s, %s: the converter's PGM", s->file, region->name);
        } else if (r == 0) {
            /* A colour picture is refused whatever the region, so one run for each picture, at the
               first region, is enough. */
            snprintf(arguments, sizeof arguments, "convert '%s' '%s/colour.pgm'", path, work);
            if (converter(arguments, NULL, 0) == 0) fail("%s: the converter wrote a colour picture as PGM", s->file);
        }
        /* Each source gets a fresh reader, so nothing left over from one way of opening can hide a
           fault in the next. */
        for (source_kind kind = FROM_PATH; kind <= FROM_CALLBACKS_NO_SIZE; ++kind) {
            quarl_reader* reader = quarl_reader_new();
            bytes b = {NULL, 0};
            memory_io m;
            if (open_as(reader, kind, path, &b, &m) != QUARL_OK) {
                fail("%s from %s: open: %s", s->file, source_names[kind], quarl_reader_message(reader));
                quarl_reader_free(reader);
                free(b.data);
                continue;
            }
            quarl_info info;
            quarl_reader_info(reader, &info);
            /* Averaged pixels: no indices, and a colour picture's grey is the
             * mean of its averaged grey, within a level of that of its
             * averaged colours. */
            const int averaged = region->region == QUARL_REGION_RESAMPLED && region->scale == QUARL_SCALE_AREA &&
                                 (region->width < info.width || region->height < info.height);
            quarl_request request = {QUARL_FORMAT_RGB, region->region, {0, 0, 0, 0},
                                     region->width,    region->height, region->scale};
            /* An array cannot be assigned in C, so the initializer leaves the rectangle at zeros
               and it is copied here. */
            memcpy(request.rect, region->rect, sizeof request.rect);
            int32_t ow = 0, oh = 0;
            /* The buffers below are sized by the converter's w and h, so this shows first whether
               the library agrees on them. */
            if (quarl_reader_output_size(reader, &request, &ow, &oh) != QUARL_OK || ow != w || oh != h)
                fail("%s, %s: output size %dx%d, the converter's %dx%d", s->file, region->name, ow, oh, w, h);
            const char* where = source_names[kind];
            /* RGB into a buffer with a stride wider than a row */
            size_t stride = (size_t)w * 3 + 5;
            /* Each row has 5 spare bytes: 37 pixels of RGB take 111 bytes in a stride of 116. A
               reader that packed its rows would be out of step from the second row on. */
            unsigned char* buffer = calloc((size_t)h, stride);
            if (quarl_reader_read(reader, &request, buffer, stride, stride * (size_t)h) != QUARL_OK) {
                fail("%s, %s, %s: RGB read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                /* Row by row, because the expected picture has no padding. The loop ends at the
                   first bad row, so one fault gives one message. */
                for (int y = 0; y < h; ++y)
                    if (memcmp(buffer + (size_t)y * stride, expected + (size_t)y * (size_t)w * 3, (size_t)w * 3) != 0) {
                        fail("%s, %s, %s: RGB row %d differs from the converter's", s->file, region->name, where, y);
                        break;
                    }
            }
            free(buffer);
            /* RGB placed straight into memory the callback gives, row by row */
            collected placed = {calloc((size_t)w * (size_t)h, 3), w, 3, 0, -1, 1};
            /* The count and the order are checked before the pixels: the buffer starts as zeros,
               and a missing row would otherwise show up only as black pixels. */
            if (quarl_reader_read_rows_into(reader, &request, place_row, &placed) != QUARL_OK || placed.rows != h ||
                !placed.in_order)
                fail("%s, %s, %s: RGB rows placed: %s (%d rows)", s->file, region->name, where,
                     quarl_reader_message(reader), placed.rows);
            else if (memcmp(placed.data, expected, (size_t)w * (size_t)h * 3) != 0)
                fail("%s, %s, %s: RGB rows placed differ from the converter's", s->file, region->name, where);
            free(placed.data);
            /* RGBA through the row callback */
            collected c = {calloc((size_t)w * (size_t)h, 4), w, 4, 0, -1, 1};
            /* From here on the same request is reused with only its format changed; region, size
               and scaling stay as they were. */
            request.format = QUARL_FORMAT_RGBA;
            if (quarl_reader_read_rows(reader, &request, collect_row, &c) != QUARL_OK || c.rows != h || !c.in_order) {
                fail("%s, %s, %s: RGBA rows: %s (%d rows)", s->file, region->name, where, quarl_reader_message(reader),
                     c.rows);
            } else {
                /* The first three bytes must equal the converter's RGB, and the fourth must be
                   255. */
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i)
                    if (memcmp(c.data + 4 * i, expected + 3 * i, 3) != 0 || c.data[4 * i + 3] != 255) {
                        fail("%s, %s, %s: RGBA pixel %zu", s->file, region->name, where, i);
                        break;
                    }
            }
            free(c.data);
            /* grey and indexed */
            unsigned char* grey = malloc((size_t)w * (size_t)h);
            /* One byte a pixel serves the grey read and the indexed read alike, so both use this
               one buffer in turn. */
            request.format = QUARL_FORMAT_GREY;
            if (quarl_reader_read(reader, &request, grey, (size_t)w, (size_t)w * (size_t)h) != QUARL_OK) {
                fail("%s, %s, %s: grey read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
                    const unsigned char* p = expected + 3 * i;
                    /* Adding 1 before dividing by 3 rounds to the nearest level: a sum of 254
                       gives 85, and 253 gives 84. */
                    int mean = (p[0] + p[1] + p[2] + 1) / 3;
                    /* The comparison on the right is 0 or 1 and serves as the tolerance: one level
                       for an averaged colour picture, an exact match for the rest. */
                    if (abs(grey[i] - mean) > (averaged && !s->grey) ||
                        (expected_grey != NULL && grey[i] != expected_grey[i])) {
                        fail("%s, %s, %s: grey pixel %zu is %d", s->file, region->name, where, i, grey[i]);
                        break;
                    }
                }
            }
            request.format = QUARL_FORMAT_INDEXED;
            quarl_status status = quarl_reader_read(reader, &request, grey, (size_t)w, (size_t)w * (size_t)h);
            /* Neither true colour nor an average has palette indices to give, so the call must be
               refused and not fall back to something near. */
            if (s->bits == 24 || averaged) {
                if (status != QUARL_ERROR_ARGUMENT)
                    fail("%s, %s: indexed rows of a true-colour or averaged picture", s->file, region->name);
            } else if (status != QUARL_OK) {
                fail("%s, %s, %s: indexed read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                /* The index is tested against the palette's count first, so a bad one is reported
                   and not used for the lookup. */
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i)
                    if (grey[i] >= info.palette_count || memcmp(info.palette[grey[i]], expected + 3 * i, 3) != 0) {
                        fail("%s, %s, %s: index of pixel %zu", s->file, region->name, where, i);
                        break;
                    }
            }
            free(grey);
            /* the picture's own depth: packed indices, or blue, green, red */
            const int bits = info.bits_per_pixel;
            /* Packed rows are rounded up to whole bytes: 37 pixels at 4 bits are 148 bits, so 19
               bytes. */
            const size_t packed_bytes = quarl_row_bytes(QUARL_FORMAT_PACKED, bits, w);
            if (packed_bytes != ((size_t)w * (size_t)bits + 7) / 8)
                fail("%s, %s: quarl_row_bytes gives %zu for packed rows", s->file, region->name, packed_bytes);
            const size_t packed_stride = packed_bytes + 3; /* no multiple of 4 */
            unsigned char* packed = calloc((size_t)h, packed_stride);
            request.format = QUARL_FORMAT_PACKED;
            if (averaged) {
                /* Packed rows are palette indices at the lower depths and cannot be averaged. The
                   refusal is expected at 24 bits as well. */
                if (quarl_reader_read(reader, &request, packed, packed_stride, packed_stride * (size_t)h) !=
                    QUARL_ERROR_ARGUMENT)
                    fail("%s, %s: packed rows of an averaged picture", s->file, region->name);
            } else if (quarl_reader_read(reader, &request, packed, packed_stride, packed_stride * (size_t)h) !=
                       QUARL_OK) {
                fail("%s, %s, %s: packed read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
                    /* i counts pixels over the whole picture: with w = 37, i = 100 is row 2,
                       column 26. */
                    const uint32_t v = packed_pixel(packed + i / (size_t)w * packed_stride, (int)(i % (size_t)w), bits);
                    const unsigned char* p = expected + 3 * i;
                    /* packed_pixel puts red in the lowest byte, so the expected value is built
                       from the RGB bytes in the same order. At lower depths the value is looked up
                       in the palette instead. */
                    const int ok = bits == 24 ? v == (p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16)
                                              : v < (uint32_t)info.palette_count && memcmp(info.palette[v], p, 3) == 0;
                    if (!ok) {
                        fail("%s, %s, %s: packed pixel %zu", s->file, region->name, where, i);
                        break;
                    }
                }
                /* The rows through the callback are compared with the buffer just read, so this
                   runs only when that read succeeded. */
                packed_rows pr = {packed, packed_stride, bits, 0, 1};
                if (quarl_reader_read_rows(reader, &request, compare_packed_row, &pr) != QUARL_OK || pr.rows != h ||
                    !pr.same)
                    fail("%s, %s, %s: packed rows through the callback: %s (%d rows)", s->file, region->name, where,
                         quarl_reader_message(reader), pr.rows);
            }
            free(packed);
            /* The reader goes before the bytes, because the memory and callback sources still
               point into b and m. */
            quarl_reader_free(reader);
            free(b.data);
        }
        free(expected);
        free(expected_grey);
    }
}

/* ------------------------------------------------------------ area reductions */

/* Header word n (from 1) of an IMG file at `at`, big-endian. */
static void put_word(unsigned char* at, int n, unsigned value) {
    /* The writing side of word_of, with the same count from 1 and the high byte first. Only the
       low 16 bits of the value are kept. */
    at[2 * n - 2] = (unsigned char)(value >> 8);
    at[2 * n - 1] = (unsigned char)value;
}

/* Writes a PBM (P4: 1 is black), PGM (P5) or PPM (P6) of `pixels`, one byte
 * a pixel (0 or 1 for P4) or three, and converts it to WORKDIR/NAME.img at
 * `depth`; the IMG file's path goes to `img`. */
static int make_fixture(const char* name, char kind, int w, int h, const unsigned char* pixels, int depth, char* img,
                        size_t size) {
    char pnm[1024], arguments[4096];
    snprintf(pnm, sizeof pnm, "%s/%s.pnm", work, name);
    snprintf(img, size, "%s/%s.img", work, name);
    FILE* f = fopen(pnm, "wb");
    if (f == NULL) return 0;
    /* The two formats take their arguments from different places. For P4 they are width and
       height, and the extra third argument is ignored; otherwise they are the kind, width and
       height. P4 has no maxval line. */
    fprintf(f, kind == '4' ? "P4\n%d %d\n" : "P%c\n%d %d\n255\n", kind == '4' ? w : kind, kind == '4' ? h : w, h);
    if (kind == '4') {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 8) {
                /* Eight pixels go into a byte, the leftmost in the highest bit, and each row
                   starts a new byte. Past the right edge the bits are 0: a row of 23 pixels takes
                   3 bytes with one spare bit. Testing x + k < w first also keeps the next row's
                   pixels out. */
                int byte = 0;
                for (int k = 0; k < 8; ++k)
                    byte = byte << 1 | (x + k < w && pixels[(size_t)y * (size_t)w + (size_t)(x + k)]);
                fputc(byte, f);
            }
    } else {
        fwrite(pixels, (size_t)(kind == '6' ? 3 : 1), (size_t)w * (size_t)h, f);
    }
    /* Closing writes out what is still buffered, so it must come before the converter opens the
       file. */
    fclose(f);
    snprintf(arguments, sizeof arguments, "convert '%s' '%s' --depth %d", pnm, img, depth);
    if (converter(arguments, NULL, 0) != 0) {
        fail("%s: the converter cannot make the fixture", name);
        return 0;
    }
    return 1;
}

/* The whole picture in `format`, or NULL. */
static unsigned char* read_whole(quarl_reader* reader, quarl_pixel_format format, int* w, int* h) {
    /* Returns tightly packed rows that the caller frees. The width and height are set only on
       success. */
    quarl_info info;
    if (quarl_reader_info(reader, &info) != QUARL_OK) return NULL;
    const quarl_request whole = {format, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
    /* quarl_format_bytes gives 0 for QUARL_FORMAT_PACKED, so this helper serves only the formats
       with whole bytes a pixel. */
    size_t bytes = (size_t)quarl_format_bytes(format);
    unsigned char* pixels = malloc((size_t)info.width * (size_t)info.height * bytes);
    if (quarl_reader_read(reader, &whole, pixels, (size_t)info.width * bytes,
                          (size_t)info.width * (size_t)info.height * bytes) != QUARL_OK) {
        free(pixels);
        return NULL;
    }
    *w = info.width;
    *h = info.height;
    return pixels;
}

/* Output pixel x of t along an axis of s pixels: the source pixels it covers
 * and the length of each inside it, in units of 1 / t of a source pixel
 * (reduced, t < s: they add up to s), or the one pixel nearest neighbour
 * takes, weighing 1 (t >= s). For rows, `filter_rows` takes the rows the
 * filter's resampled import repeats: the accumulator that starts at s / 2,
 * takes steps of s until it passes t, and gives t back each row. Returns
 * the count, with the first pixel in *first. */
static int axis_weights(int x, int s, int t, int filter_rows, int* first, uint64_t* weights) {
    /* Taking 7 pixels to 3, output pixel 1 covers 7 to 14 in units of a third. It starts in source
       pixel 2 and takes 2, 3 and 2 units of pixels 2, 3 and 4. The weights add up to 7, the source
       length. */
    if (t < s) {
        int64_t from = (int64_t)x * s, to = (int64_t)(x + 1) * s, count = 0;
        *first = (int)(from / t);
        for (int64_t i = from / t; i * t < to; ++i) {
            /* Both ends are clipped to the output pixel, so the first and last source pixels count
               only for the part inside it. */
            int64_t a = i * t > from ? i * t : from, b = (i + 1) * t < to ? (i + 1) * t : to;
            weights[count++] = (uint64_t)(b - a);
        }
        return (int)count;
    }
    /* Columns simply round x * s / t down; rows follow the accumulator below, which can pick a
       different source pixel for the same sizes. */
    if (!filter_rows) {
        *first = (int)((int64_t)x * s / t);
    } else {
        /* Taking 5 rows to 6, a starts at 2 and the source rows are given out 1, 2, 1, 1 and 1
           times, so the output is rows 0, 1, 1, 2, 3, 4. The column rule would give 0, 0, 1, 2, 3,
           4. */
        int64_t a = s / 2, d = 0;
        for (int k = 0; k < s; ++k) {
            int64_t m = 0;
            while (a <= t) a += s, ++m;
            a -= t;
            /* d counts the output rows given by the source rows before k, and m those of row k
               itself, so k owns the rows from d up to but not including d + m. */
            if (x >= d && x < d + m) {
                *first = k;
                break;
            }
            d += m;
        }
    }
    /* A weight of 1 goes with the 1 that area_reference puts in its divisor for an axis that is
       not reduced. */
    weights[0] = 1;
    return 1;
}

/* The area average of `source` (sw x sh pixels of `channels` bytes) at
 * tw x th, in `out_bytes` a pixel (255 in a fourth): each output pixel's
 * sum over the 2-D overlaps, divided once, halves up. */
static unsigned char* area_reference(const unsigned char* source, int sw, int sh, int channels, int tw, int th,
                                     int out_bytes) {
    unsigned char* out = malloc((size_t)tw * (size_t)th * (size_t)out_bytes);
    /* An output pixel touches at most s / t, rounded down, plus 2 source pixels, so the extra 3
       leave room. An axis that is not reduced needs a single entry. */
    uint64_t* wx = malloc(sizeof(uint64_t) * ((size_t)sw / (size_t)tw + 3));
    uint64_t* wy = malloc(sizeof(uint64_t) * ((size_t)sh / (size_t)th + 3));
    /* The weights along a reduced axis add up to its source length, and along a kept or enlarged
       one to 1. From 23 x 17 to 5 x 40 the divisor is therefore 23 * 1. */
    uint64_t divisor = (uint64_t)(tw < sw ? sw : 1) * (uint64_t)(th < sh ? sh : 1);
    for (int y = 0; y < th; ++y) {
        /* The 1 here and the 0 for columns follow the filter, which enlarges rows and columns by
           different rules. */
        int fy, ny = axis_weights(y, sh, th, 1, &fy, wy);
        for (int x = 0; x < tw; ++x) {
            int fx, nx = axis_weights(x, sw, tw, 0, &fx, wx);
            unsigned char* to = out + ((size_t)y * (size_t)tw + (size_t)x) * (size_t)out_bytes;
            for (int c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                        sum +=
                            wy[j] * wx[i] *
                            source[((size_t)(fy + j) * (size_t)sw + (size_t)(fx + i)) * (size_t)channels + (size_t)c];
                /* Both axes are summed as whole numbers and rounded together, since rounding after
                   each axis could end a level away. For a 2 x 2 checkerboard the sum is 510, and
                   (510 + 2) / 4 gives 128. */
                to[c] = (unsigned char)((sum + divisor / 2) / divisor);
            }
            if (out_bytes == 4) to[3] = 255;
        }
    }
    free(wx);
    free(wy);
    return out;
}

typedef struct size_case {
    int width, height;
} size_case;

/* Every reduction of the picture `path` in GREY, RGB and RGBA, into a
 * buffer and through the row callback, against the reference from its
 * whole rows; INDEXED refused for a reduction. */
static void check_area_sizes(const char* name, const char* path, int bits, const size_case* sizes, size_t count) {
    quarl_reader* reader = quarl_reader_new();
    quarl_info info;
    /* A depth other than the one asked for also ends the check, because the sizes would then be
       tested on the wrong kind of picture. Passing 0 for bits accepts any depth. */
    if (quarl_reader_open_path(reader, path) != QUARL_OK || quarl_reader_info(reader, &info) != QUARL_OK ||
        (bits != 0 && info.bits_per_pixel != bits)) {
        fail("%s: open: %s (%d bits)", name, quarl_reader_message(reader), info.bits_per_pixel);
        quarl_reader_free(reader);
        return;
    }
    int sw, sh;
    /* The reference is averaged from the library's own whole rows, so this tests the averaging and
       not the decoding. */
    unsigned char* grey = read_whole(reader, QUARL_FORMAT_GREY, &sw, &sh);
    unsigned char* rgb = read_whole(reader, QUARL_FORMAT_RGB, &sw, &sh);
    if (grey == NULL || rgb == NULL) fail("%s: whole reads: %s", name, quarl_reader_message(reader));
    static const quarl_pixel_format formats[] = {QUARL_FORMAT_GREY, QUARL_FORMAT_RGB, QUARL_FORMAT_RGBA};
    /* The pointers are part of the loop's condition, so after a failed whole read no size is tried
       but the frees below still run. */
    for (size_t i = 0; i < count && grey != NULL && rgb != NULL; ++i) {
        const int tw = sizes[i].width, th = sizes[i].height;
        for (size_t f = 0; f < sizeof formats / sizeof formats[0]; ++f) {
            const int bytes = quarl_format_bytes(formats[f]);
            /* RGBA is averaged from the three RGB channels, and area_reference fills in the fourth
               byte. Only grey uses the grey rows, which are averaged as grey and not derived from
               averaged colours. */
            unsigned char* expected =
                area_reference(formats[f] == QUARL_FORMAT_GREY ? grey : rgb, sw, sh, bytes == 1 ? 1 : 3, tw, th, bytes);
            quarl_request request = {formats[f], QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, tw, th, QUARL_SCALE_AREA};
            /* The 3 spare bytes make the stride differ from the row's length, so a read that
               ignores the stride shows up. */
            size_t row = (size_t)tw * (size_t)bytes, stride = row + 3;
            unsigned char* buffer = calloc((size_t)th, stride);
            if (quarl_reader_read(reader, &request, buffer, stride, stride * (size_t)th) != QUARL_OK) {
                fail("%s at %dx%d, %d bytes: %s", name, tw, th, bytes, quarl_reader_message(reader));
            } else {
                for (int y = 0; y < th; ++y)
                    if (memcmp(buffer + (size_t)y * stride, expected + (size_t)y * row, row) != 0) {
                        int x = 0;
                        /* The whole row is already known to differ, so this search stops at a
                           pixel inside it. */
                        while (memcmp(buffer + (size_t)y * stride + (size_t)x * (size_t)bytes,
                                      expected + (size_t)y * row + (size_t)x * (size_t)bytes, (size_t)bytes) == 0)
                            ++x;
                        fail("%s at %dx%d, %d bytes: pixel %d,%d is %d, the mean of its area %d", name, tw, th, bytes,
                             x, y, buffer[(size_t)y * stride + (size_t)x * (size_t)bytes],
                             expected[(size_t)y * row + (size_t)x * (size_t)bytes]);
                        break;
                    }
            }
            collected c = {calloc((size_t)tw * (size_t)th, (size_t)bytes), tw, bytes, 0, -1, 1};
            if (quarl_reader_read_rows(reader, &request, collect_row, &c) != QUARL_OK || c.rows != th || !c.in_order)
                fail("%s at %dx%d, %d bytes, through the row callback: %s (%d rows)", name, tw, th, bytes,
                     quarl_reader_message(reader), c.rows);
            else if (memcmp(c.data, expected, row * (size_t)th) != 0)
                fail("%s at %dx%d, %d bytes: the row callback's rows differ from the means", name, tw, th, bytes);
            free(c.data);
            free(buffer);
            free(expected);
        }
        quarl_request indexed = {QUARL_FORMAT_INDEXED, QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, tw, th, QUARL_SCALE_AREA};
        unsigned char* buffer = malloc((size_t)tw * (size_t)th);
        quarl_status status = quarl_reader_read(reader, &indexed, buffer, (size_t)tw, (size_t)tw * (size_t)th);
        /* One shorter side is enough: 23 x 17 to 5 x 40 is a reduction although it gains rows. */
        const int reduced = tw < sw || th < sh;
        /* When nothing is reduced the area rule picks single pixels, so indices are available
           again, except at 24 bits, where there is no palette. */
        if (reduced ? status != QUARL_ERROR_ARGUMENT
                    : status != (info.bits_per_pixel == 24 ? QUARL_ERROR_ARGUMENT : QUARL_OK))
            fail("%s at %dx%d: indexed rows %s (%s)", name, tw, th, quarl_status_name(status),
                 quarl_reader_message(reader));
        free(buffer);
    }
    free(grey);
    free(rgb);
    quarl_reader_free(reader);
}

/* One GREY read of `path` at tw x th by `scale`, or NULL. */
static unsigned char* read_grey(const char* path, int tw, int th, quarl_scale scale) {
    /* Opens the file anew for each call, so the sizes tried do not affect one another. The caller
       frees the result; a failure has already been reported when NULL comes back. */
    quarl_reader* reader = quarl_reader_new();
    unsigned char* pixels = malloc((size_t)tw * (size_t)th);
    quarl_request request = {QUARL_FORMAT_GREY, QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, tw, th, scale};
    if (quarl_reader_open_path(reader, path) != QUARL_OK ||
        quarl_reader_read(reader, &request, pixels, (size_t)tw, (size_t)tw * (size_t)th) != QUARL_OK) {
        fail("%s at %dx%d: %s", path, tw, th, quarl_reader_message(reader));
        free(pixels);
        pixels = NULL;
    }
    quarl_reader_free(reader);
    return pixels;
}

typedef struct exact_case {
    const char* name;
    int tw, th;
    quarl_scale scale;
    const unsigned char* want; /* tw x th grey values */
} exact_case;

/* Hand-worked means on small pictures. */
static void check_area_exact(void) {
    char checker[1024], halftone[1024], rule[1024], ramp[1024];
    /* A 2 x 2 checkerboard, 1 bit. */
    static const unsigned char checker_pixels[] = {1, 0, 0, 1};
    /* 64 x 48, 1 bit: a checkerboard (50 % black) on the left half, one
     * black pixel in each 2 x 2 (25 %) on the right half. */
    unsigned char halftone_pixels[64 * 48];
    /* Columns 0 to 31 alternate black and white; from column 32 on, only pixels with even x and
       even y are black. */
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) halftone_pixels[y * 64 + x] = x < 32 ? (x + y) % 2 : (x % 2 == 0 && y % 2 == 0);
    /* 40 x 40 white, 1 bit, a black rule one pixel thin across at row 17
     * and one down at column 5. */
    unsigned char rule_pixels[40 * 40];
    /* i / 40 is the row and i % 40 the column, so the two rules cross at column 5 of row 17. */
    for (int i = 0; i < 40 * 40; ++i) rule_pixels[i] = i / 40 == 17 || i % 40 == 5;
    /* 7 x 7, 8 bits: columns of grey 0, 35, ... 210. */
    unsigned char ramp_pixels[7 * 7];
    for (int i = 0; i < 7 * 7; ++i) ramp_pixels[i] = (unsigned char)(35 * (i % 7));
    /* The first fixture that fails stops the chain and ends this whole check, the later pictures
       included. */
    if (!make_fixture("checker", '4', 2, 2, checker_pixels, 1, checker, sizeof checker) ||
        !make_fixture("halftone", '4', 64, 48, halftone_pixels, 1, halftone, sizeof halftone) ||
        !make_fixture("rule", '4', 40, 40, rule_pixels, 1, rule, sizeof rule) ||
        !make_fixture("ramp", '5', 7, 7, ramp_pixels, 8, ramp, sizeof ramp))
        return;

    /* Two white pixels of four give 510 / 4 = 127.5, and halves go up. */
    static const unsigned char mid_grey[] = {128};
    /* 8 x 8 blocks: 32 of 64 white is 127.5, 48 of 64 is 191.25. */
    unsigned char halftone_grey[8 * 6];
    /* Each output pixel covers 8 source columns, so the first four of a row lie over the
       checkerboard and the last four over the sparse half. 127.5 rounds up to 128 and 191.25 down
       to 191. */
    for (int i = 0; i < 8 * 6; ++i) halftone_grey[i] = i % 8 < 4 ? 128 : 191;
    /* 10 x 10 blocks: the rules take 10 of 100 pixels (229.5), 19 where they
     * cross (206.55). */
    static const unsigned char rule_grey[] = {230, 255, 255, 255, 207, 230, 230, 230,
                                              230, 255, 255, 255, 230, 255, 255, 255};
    /* 7 -> 3: thirds of 7/3 pixels, (3 a + 3 b + c) / 7 and so on. */
    static const unsigned char ramp_grey[] = {25, 105, 185, 25, 105, 185, 25, 105, 185};
    /* Each column has the same grey all the way down, so averaging the rows changes nothing.
       Across, the first value is (3 * 0 + 3 * 35 + 70) / 7 = 25. */
    static const unsigned char ramp_row[] = {25, 105, 185};
    /* 7 -> 1 each way: the mean of the seven columns, 105. */
    static const unsigned char ramp_one[] = {105};
    const exact_case cases[] = {
        {"a 2 x 2 checkerboard to 1 x 1", 1, 1, QUARL_SCALE_AREA, mid_grey},
        {"a halftone to 8 x 6", 8, 6, QUARL_SCALE_AREA, halftone_grey},
        {"thin rules to 4 x 4", 4, 4, QUARL_SCALE_AREA, rule_grey},
        {"7 x 7 to 3 x 3", 3, 3, QUARL_SCALE_AREA, ramp_grey},
        {"7 x 7 to 3 x 1", 3, 1, QUARL_SCALE_AREA, ramp_row},
        {"7 x 7 to 1 x 1", 1, 1, QUARL_SCALE_AREA, ramp_one},
    };
    /* Runs parallel to cases, entry for entry; the ramp serves the last three. A new case needs
       its path at the same index. */
    const char* const paths[] = {checker, halftone, rule, ramp, ramp, ramp};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const exact_case* t = &cases[i];
        unsigned char* got = read_grey(paths[i], t->tw, t->th, t->scale);
        if (got == NULL) continue;
        for (int k = 0; k < t->tw * t->th; ++k)
            if (got[k] != t->want[k]) {
                fail("%s: pixel %d,%d is %d, wanted %d", t->name, k % t->tw, k / t->tw, got[k], t->want[k]);
                break;
            }
        free(got);
    }
    /* Nearest neighbour, the filter's resampled import, picks pixels: the
     * halftone comes out black and white, the rules vanish. */
    unsigned char* picked = read_grey(halftone, 8, 6, QUARL_SCALE_NEAREST);
    for (int k = 0; picked != NULL && k < 8 * 6; ++k)
        if (picked[k] != 0 && picked[k] != 255) {
            fail("a halftone by nearest neighbour: pixel %d is %d", k, picked[k]);
            break;
        }
    free(picked);
    picked = read_grey(rule, 4, 4, QUARL_SCALE_NEAREST);
    for (int k = 0; picked != NULL && k < 16; ++k)
        if (picked[k] != 255) fail("thin rules by nearest neighbour: pixel %d is %d", k, picked[k]);
    free(picked);

    /* Every pixel format at odd ratios, 1-pixel sides, one side reduced and
     * the other kept or enlarged. */
    unsigned char colours[23 * 17 * 3];
    /* A fixed seed makes the same picture on each run, so a failure can be repeated. */
    unsigned seed = 12345;
    for (size_t i = 0; i < sizeof colours; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* Takes a byte from the middle of the state, because the low bits of such a generator
           repeat after short periods. */
        colours[i] = (unsigned char)(seed >> 16);
    }
    unsigned char bits[23 * 17];
    /* Below 100 of 256 is black, about two pixels in five, with no regular pattern that could hide
       a shifted row. */
    for (size_t i = 0; i < sizeof bits; ++i) bits[i] = colours[i] < 100;
    /* From 23 x 17 these cover both sides reduced, one side kept (1 x 17, 23 x 1, 11 x 17), one
       side reduced and the other enlarged (5 x 40, 46 x 5), a loss of a single pixel each way (22
       x 16), and both enlarged (30 x 20). */
    static const size_case sizes[] = {{7, 3}, {1, 1}, {1, 17}, {23, 1}, {11, 17}, {5, 40}, {46, 5}, {22, 16}, {30, 20}};
    char path[1024];
    if (make_fixture("area-1bit", '4', 23, 17, bits, 1, path, sizeof path))
        check_area_sizes("a 1-bit picture", path, 1, sizes, sizeof sizes / sizeof sizes[0]);
    if (make_fixture("area-4bit", '6', 23, 17, colours, 4, path, sizeof path))
        check_area_sizes("a 4-bit picture", path, 4, sizes, sizeof sizes / sizeof sizes[0]);
    /* The grey picture uses only the first 23 * 17 bytes of colours, one a pixel. */
    if (make_fixture("area-8bit", '5', 23, 17, colours, 8, path, sizeof path))
        check_area_sizes("an 8-bit picture", path, 8, sizes, sizeof sizes / sizeof sizes[0]);
    if (make_fixture("area-24bit", '6', 23, 17, colours, 24, path, sizeof path))
        check_area_sizes("a 24-bit picture", path, 24, sizes, sizeof sizes / sizeof sizes[0]);
    /* A blank 65535 x 65535 page in 18 KB (each scan line white runs,
     * repeated 255 times over): 256 x 256 of white, from rows of sums, not
     * of the picture (the peak memory is checked with the bad files'). */
    unsigned char* blank = malloc(16 + 260 * 70);
    /* The data follow the 16 header bytes. 65535 rows make 257 groups of 255, each 4 + 65 = 69
       bytes, so 17749 bytes in all, which fits the 18216 allocated. */
    size_t at = 16;
    put_word(blank, 1, 1), put_word(blank, 2, 8), put_word(blank, 3, 1), put_word(blank, 4, 1);
    put_word(blank, 5, 85), put_word(blank, 6, 85), put_word(blank, 7, 65535), put_word(blank, 8, 65535);
    for (int rows = 65535; rows > 0; rows -= 255) {
        /* These four bytes say how many times the row after them is repeated, up to 255. Without
           them each row would have to be stored on its own. */
        blank[at++] = 0, blank[at++] = 0, blank[at++] = 0xFF, blank[at++] = (unsigned char)(rows < 255 ? rows : 255);
        /* A row of 65535 pixels takes 8192 bytes, written as 64 runs of 127 and one of 64. A run
           byte here stays below 0x80. */
        for (int left = 8192; left > 0; left -= 127) blank[at++] = (unsigned char)(left < 127 ? left : 127);
    }
    snprintf(path, sizeof path, "%s/blank-65535.img", work);
    save(path, blank, at);
    free(blank);
    /* The default pixel cap lets this through because for a reduction it applies to the output,
       here 256 x 256, and not to the picture. */
    unsigned char* white = read_grey(path, 256, 256, QUARL_SCALE_AREA);
    for (int k = 0; white != NULL && k < 256 * 256; ++k)
        if (white[k] != 255) {
            fail("a blank 65535 x 65535 page to 256 x 256: pixel %d is %d", k, white[k]);
            break;
        }
    free(white);
    /* The samples: every palette and layout. */
    static const size_case sample_sizes[] = {{37, 23}, {3, 200}};
    /* These reads use the same reference as the made-up pictures; the converter's own reductions
       were compared in check_sample. */
    for (size_t i = 0; i < sizeof sample_files / sizeof sample_files[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", samples, sample_files[i].file);
        check_area_sizes(sample_files[i].file, path, sample_files[i].bits, sample_sizes,
                         sizeof sample_sizes / sizeof sample_sizes[0]);
    }
}

/* ------------------------------------------------------------ bad inputs */

typedef struct bad_case {
    const char* name;
    const char* file;      /* written into WORKDIR */
    quarl_status open;     /* what opening gives */
    /* Looked at only when the file opens and was meant to; for files refused at opening the table
       just has QUARL_OK here. */
    quarl_status read;     /* then what a whole RGB read gives (through the row callback) */
    int same_as_converter; /* the message is the converter's */
} bad_case;

/* Makes the bad files: a sample cut in half, its header cut, a header that
 * claims 65535 x 65535 pixels over a few bytes of data, an empty file, a
 * PNG signature, an XIMG header. */
static void make_bad_files(void) {
    char path[1024];
    snprintf(path, sizeof path, "%s/page-1bit.img", samples);
    bytes page = load(path);
    snprintf(path, sizeof path, "%s/half.img", work);
    /* Half of the file still holds the full header, so it opens, and the missing data show only
       during the read. */
    save(path, page.data, page.size / 2);
    snprintf(path, sizeof path, "%s/header-cut.img", work);
    /* Ten bytes are five header words, too few for even the shortest header of eight. */
    save(path, page.data, 10);
    snprintf(path, sizeof path, "%s/empty.img", work);
    save(path, page.data, 0);
    /* 65535 x 65535, one plane, each row one solid run of 0x80 white bytes
     * whose data stop after a few rows: a few hundred bytes that claim
     * 4 Gpixels. */
    unsigned char huge[16 + 64 * 4];
    memset(huge, 0, sizeof huge);
    put_word(huge, 1, 1);
    put_word(huge, 2, 8);
    put_word(huge, 3, 1);
    put_word(huge, 4, 2);
    put_word(huge, 5, 85);
    put_word(huge, 6, 85);
    put_word(huge, 7, 65535);
    put_word(huge, 8, 65535);
    /* The 256 data bytes are all 0x7F, each a run of 127 bytes. That makes 32512 bytes in all,
       while one row of 65535 pixels takes 8192, so the data end long before the claimed 65535
       rows. */
    for (size_t i = 16; i + 1 < sizeof huge; i += 2) huge[i] = 0x7F, huge[i + 1] = 0x7F;
    snprintf(path, sizeof path, "%s/huge.img", work);
    save(path, huge, sizeof huge);
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 0, 0,  0,   0};
    snprintf(path, sizeof path, "%s/png.img", work);
    save(path, png, sizeof png);
    /* The words not set below stay 0, the pixel sizes among them. */
    unsigned char ximg[64] = {0};
    put_word(ximg, 1, 1);
    /* A header of 27 words is 54 bytes and fits in the 64. The "XIMG" mark comes at byte 16, right
       after the eight ordinary words. */
    put_word(ximg, 2, 27);
    put_word(ximg, 3, 4);
    put_word(ximg, 4, 2);
    put_word(ximg, 7, 16);
    put_word(ximg, 8, 16);
    memcpy(ximg + 16, "XIMG", 4);
    snprintf(path, sizeof path, "%s/ximg.img", work);
    save(path, ximg, sizeof ximg);
    free(page.data);
}

/* The message is compared with the converter's for each file but the PNG, where only the status
   and the one-line form are checked. */
static const bad_case bad_files[] = {
    {"cut in half", "half.img", QUARL_OK, QUARL_ERROR_TRUNCATED, 1},
    {"header cut", "header-cut.img", QUARL_ERROR_TRUNCATED, QUARL_OK, 1},
    {"empty", "empty.img", QUARL_ERROR_TRUNCATED, QUARL_OK, 1},
    {"65535 x 65535 over a few bytes", "huge.img", QUARL_OK, QUARL_ERROR_FORMAT, 1},
    {"PNG", "png.img", QUARL_ERROR_FORMAT, QUARL_OK, 0},
    {"XIMG", "ximg.img", QUARL_ERROR_FORMAT, QUARL_OK, 1},
};

/* Drops the pixels, so a picture of 65535 x 65535 can be read without a buffer for it. */
static int count_rows(void* user, int32_t y, const uint8_t* row, int32_t width) {
    (void)y, (void)row, (void)width;
    ++*(int*)user;
    return 0;
}

static void check_bad_files(void) {
    make_bad_files();
    for (size_t i = 0; i < sizeof bad_files / sizeof bad_files[0]; ++i) {
        const bad_case* t = &bad_files[i];
        char path[1024], arguments[4096], expected[1024];
        snprintf(path, sizeof path, "%s/%s", work, t->file);
        snprintf(arguments, sizeof arguments, "convert '%s' '%s/bad.ppm'", path, work);
        /* One run of the converter gives the message that the library must repeat from each of the
           sources below. */
        if (converter(arguments, expected, sizeof expected) == 0) fail("%s: the converter took it", t->name);
        for (source_kind kind = FROM_PATH; kind <= FROM_CALLBACKS_NO_SIZE; ++kind) {
            quarl_reader* reader = quarl_reader_new();
            quarl_reader_set_pixel_cap(reader, 0); /* the file's bytes alone must bound the work */
            bytes b = {NULL, 0};
            memory_io m;
            quarl_status status = open_as(reader, kind, path, &b, &m);
            const char* message = quarl_reader_message(reader);
            /* When the file is refused as the table says, neither branch runs, and the message
               checked below is the one from opening. A file that opens against the table falls to
               the second branch. */
            if (status == QUARL_OK && t->open == QUARL_OK) {
                quarl_request request = {QUARL_FORMAT_RGB, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
                int rows = 0;
                /* An area reduction imports the whole picture too: the same
                 * refusal, in a line of its own. */
                quarl_request reduced = {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 64, 48,
                                         QUARL_SCALE_AREA};
                /* The reduction runs first and its message is checked at once, before the whole
                   read on the same reader sets another. */
                quarl_status area = quarl_reader_read_rows(reader, &reduced, count_rows, &rows);
                const char* area_message = quarl_reader_message(reader);
                if (area != t->read || area_message[0] == '\0' || strchr(area_message, '\n') != NULL)
                    fail("%s from %s: area reduction %s: %s", t->name, source_names[kind], quarl_status_name(area),
                         area_message);
                rows = 0;
                status = quarl_reader_read_rows(reader, &request, count_rows, &rows);
                /* Fetched again, so that the checks below judge the read's message and not the one
                   left from a successful open. */
                message = quarl_reader_message(reader);
                if (status != t->read)
                    fail("%s from %s: read %s: %s", t->name, source_names[kind], quarl_status_name(status), message);
            } else if (status != t->open) {
                fail("%s from %s: open %s: %s", t->name, source_names[kind], quarl_status_name(status), message);
            }
            if (message[0] == '\0' || strchr(message, '\n') != NULL)
                fail("%s from %s: message \"%s\" is not one line", t->name, source_names[kind], message);
            /* The text must match exactly, apart from the program and path that converter() has
               already cut off the front. */
            if (t->same_as_converter && strcmp(message, expected) != 0)
                fail("%s from %s: message \"%s\", the converter's \"%s\"", t->name, source_names[kind], message,
                     expected);
            quarl_reader_free(reader);
            free(b.data);
        }
    }
    /* The huge claim takes a row of memory, not the picture's 12 GB. */
    struct rusage usage;
    /* This is the highest use since the process started, so it also covers the blank 65535 x 65535
       page. The converter's own memory is not in it, because RUSAGE_SELF leaves child processes
       out. */
    getrusage(RUSAGE_SELF, &usage);
    /* Linux gives ru_maxrss in KiB, so the limit is 512 MiB, far under the 12 GB the claimed
       picture would need. */
    if (usage.ru_maxrss > 512L * 1024) fail("the bad files took %ld KiB", usage.ru_maxrss);
}

/* ------------------------------------------------------------ the API's own refusals */

static int stop_at_progress(void* user, int percent) {
    (void)percent;
    /* Lets the first two calls pass and asks to stop from the third on, so a read must report
       progress at least three times for this to cancel it. */
    return ++*(int*)user >= 3;
}

typedef struct progress_seen {
    int calls, low, high;
} progress_seen;

static int note_progress(void* user, int percent) {
    progress_seen* p = user;
    /* The count goes up within this test, so the first call sets low here and, with calls now at
       1, high on the next line. Swapping the two lines would break that. */
    if (p->calls++ == 0 || percent < p->low) p->low = percent;
    if (p->calls == 1 || percent > p->high) p->high = percent;
    return 0;
}

static int cancel_from_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    (void)row, (void)width;
    /* The user pointer is the reader itself. The callback still returns 0, so a cancelled result
       can only come from quarl_reader_cancel. */
    if (y == 4) quarl_reader_cancel(user);
    return 0;
}

/* Runs on one reader for the most part, so the order matters: a read before any open, two failed
   opens, then the real one. The row sizes come first: 9 pixels at 1 bit take 2 bytes and 5 at 4
   bits take 3, while an unsupported depth, an unknown format or no width gives 0. */
static void check_requests(void) {
    /* row sizes: whole bytes a pixel, or the depth's bits packed */
    if (quarl_format_bytes(QUARL_FORMAT_PACKED) != 0 || quarl_row_bytes(QUARL_FORMAT_RGB, 1, 5) != 15 ||
        quarl_row_bytes(QUARL_FORMAT_PACKED, 1, 9) != 2 || quarl_row_bytes(QUARL_FORMAT_PACKED, 4, 5) != 3 ||
        quarl_row_bytes(QUARL_FORMAT_PACKED, 24, 5) != 15 || quarl_row_bytes(QUARL_FORMAT_PACKED, 2, 5) != 0 ||
        quarl_row_bytes((quarl_pixel_format)9, 8, 5) != 0 || quarl_row_bytes(QUARL_FORMAT_RGB, 8, 0) != 0)
        fail("quarl_row_bytes");
    char path[1024];
    snprintf(path, sizeof path, "%s/page-1bit.img", samples);
    quarl_reader* reader = quarl_reader_new();
    quarl_request whole = {QUARL_FORMAT_RGB, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
    /* Room for 640 x 480 at 4 bytes a pixel, about 1.2 MB, which is static to keep it off the
       stack. */
    static unsigned char buffer[640 * 480 * 4];
    int32_t w, h;
    if (quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer) != QUARL_ERROR_ARGUMENT)
        fail("a read before any open");
    /* Only the 13 characters of "cannot read: " are compared; what follows may vary. */
    if (quarl_reader_open_path(reader, "/nonexistent/x.img") != QUARL_ERROR_IO ||
        strncmp(quarl_reader_message(reader), "cannot read: ", 13) != 0)
        fail("a missing file: %s", quarl_reader_message(reader));
    if (quarl_reader_open_path(reader, samples) != QUARL_ERROR_IO ||
        strcmp(quarl_reader_message(reader), "Is a directory") != 0)
        fail("a folder: %s", quarl_reader_message(reader));
    /* The two failed opens must leave the reader usable, since the same one opens the page here. */
    if (quarl_reader_open_path(reader, path) != QUARL_OK) {
        fail("open %s: %s", path, quarl_reader_message(reader));
        quarl_reader_free(reader);
        return;
    }
    typedef struct request_case {
        const char* name;
        quarl_request request;
        size_t stride, size;
        /* 0 stands for the default cap in this table. */
        uint64_t cap;
        quarl_status want;
    } request_case;
    /* The page is 640 x 480, so RGB rows take 1920 bytes. With a stride of 1927 the buffer may end
       after the last row's pixels: 1927 * 479 + 1920 = 924953 bytes, 7 fewer than 480 full
       strides. A cap equal to the pixel count passes and one less is refused. */
    const request_case cases[] = {
        {"whole", whole, 640 * 3, 640 * 3 * 480, 0, QUARL_OK},
        {"the last row without its stride's padding", whole, 640 * 3 + 7, (640 * 3 + 7) * 479 + 640 * 3, 0, QUARL_OK},
        {"a buffer one byte short", whole, 640 * 3, 640 * 3 * 480 - 1, 0, QUARL_ERROR_ARGUMENT},
        {"a stride shorter than a row", whole, 640 * 3 - 1, sizeof buffer, 0, QUARL_ERROR_ARGUMENT},
        {"a stride that overflows", whole, SIZE_MAX / 2, sizeof buffer, 0, QUARL_ERROR_ARGUMENT},
        {"at the pixel cap", whole, 640 * 3, 640 * 3 * 480, 640 * 480, QUARL_OK},
        {"over the pixel cap", whole, 640 * 3, 640 * 3 * 480, 640 * 480 - 1, QUARL_ERROR_TOO_LARGE},
        {"a rectangle outside",
         {QUARL_FORMAT_RGB, QUARL_REGION_RECT, {700, 0, 800, 10}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an empty rectangle",
         {QUARL_FORMAT_RGB, QUARL_REGION_RECT, {10, 10, 9, 20}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"a size of no pixels",
         {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0}, 0, 10, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"a resampled size over the cap",
         {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0}, 65535, 65535, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_TOO_LARGE},
        /* the page's own 1-bit rows: 80 bytes each */
        {"packed", {QUARL_FORMAT_PACKED, QUARL_REGION_WHOLE, {0}, 0, 0, QUARL_SCALE_AREA}, 80, 80 * 480, 0, QUARL_OK},
        {"packed, a stride shorter than a row",
         {QUARL_FORMAT_PACKED, QUARL_REGION_WHOLE, {0}, 0, 0, QUARL_SCALE_AREA},
         79,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"packed, a buffer one byte short",
         {QUARL_FORMAT_PACKED, QUARL_REGION_WHOLE, {0}, 0, 0, QUARL_SCALE_AREA},
         80,
         80 * 480 - 1,
         0,
         QUARL_ERROR_ARGUMENT},
        {"packed rows averaged",
         {QUARL_FORMAT_PACKED, QUARL_REGION_RESAMPLED, {0}, 64, 48, QUARL_SCALE_AREA},
         80,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an unknown format",
         {(quarl_pixel_format)9, QUARL_REGION_WHOLE, {0}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an unknown scaling",
         {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0}, 64, 48, (quarl_scale)2},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an area reduction at the pixel cap, of a picture over it",
         {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0}, 64, 48, QUARL_SCALE_AREA},
         64 * 3,
         64 * 3 * 48,
         64 * 48,
         QUARL_OK},
        {"an area reduction over the pixel cap",
         {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0}, 64, 48, QUARL_SCALE_AREA},
         64 * 3,
         64 * 3 * 48,
         64 * 48 - 1,
         QUARL_ERROR_TOO_LARGE},
        {"an area reduction in palette indices",
         {QUARL_FORMAT_INDEXED, QUARL_REGION_RESAMPLED, {0}, 64, 480, QUARL_SCALE_AREA},
         64,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an enlargement in palette indices",
         {QUARL_FORMAT_INDEXED, QUARL_REGION_RESAMPLED, {0}, 640, 481, QUARL_SCALE_AREA},
         640,
         sizeof buffer,
         0,
         QUARL_OK},
        {"an unknown region",
         {QUARL_FORMAT_RGB, (quarl_region)9, {0}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const request_case* t = &cases[i];
        /* The cap is set anew for each case, so that one case's limit does not carry over. The
           table's 0 must be replaced, because 0 passed to the reader means no cap, as the bad
           files use it. */
        quarl_reader_set_pixel_cap(reader, t->cap != 0 ? t->cap : QUARL_DEFAULT_PIXEL_CAP);
        quarl_status status = quarl_reader_read(reader, &t->request, buffer, t->stride, t->size);
        if (status != t->want) fail("%s: %s (%s)", t->name, quarl_status_name(status), quarl_reader_message(reader));
        /* The message must be empty exactly when the read succeeds, so an old error may not
           survive a good read. */
        if ((status == QUARL_OK) != (quarl_reader_message(reader)[0] == '\0'))
            fail("%s: message \"%s\"", t->name, quarl_reader_message(reader));
    }
    quarl_reader_set_pixel_cap(reader, QUARL_DEFAULT_PIXEL_CAP);
    if (quarl_reader_output_size(reader, &whole, &w, &h) != QUARL_OK || w != 640 || h != 480) fail("output size");

    /* Progress, cancelling and stopping, for the whole picture and for an
     * area reduction, whose rows come once the filter has handed over the
     * picture's rows they cover. */
    const quarl_request reduced = {QUARL_FORMAT_RGB, QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 64, 48, QUARL_SCALE_AREA};
    const quarl_request* stopped[] = {&whole, &reduced};
    /* Both requests go through the same steps on the same reader, so each step also shows that the
       one before it left the reader usable. */
    for (size_t i = 0; i < sizeof stopped / sizeof stopped[0]; ++i) {
        const quarl_request* q = stopped[i];
        const char* what = i == 0 ? "whole" : "area reduction";
        /* Progress: percents in 0..100, up to 100 by the end; a nonzero answer cancels. */
        progress_seen seen = {0, 0, 0};
        quarl_reader_set_progress(reader, note_progress, &seen);
        if (quarl_reader_read(reader, q, buffer, 640 * 3, sizeof buffer) != QUARL_OK || seen.calls == 0 ||
            seen.low < 0 || seen.high != 100)
            fail("%s: progress: %d calls, %d..%d", what, seen.calls, seen.low, seen.high);
        int calls = 0;
        quarl_reader_set_progress(reader, stop_at_progress, &calls);
        if (quarl_reader_read(reader, q, buffer, 640 * 3, sizeof buffer) != QUARL_ERROR_CANCELLED ||
            strcmp(quarl_reader_message(reader), "cancelled") != 0)
            fail("%s: a progress callback that says stop: %s", what, quarl_reader_message(reader));
        /* Without this the later reads would be cancelled too: calls is already past 3, and the
           callback would go on asking to stop. */
        quarl_reader_set_progress(reader, NULL, NULL);
        /* quarl_reader_cancel from inside a row callback; the next read starts afresh. */
        if (quarl_reader_read_rows(reader, q, cancel_from_row, reader) != QUARL_ERROR_CANCELLED)
            fail("%s: quarl_reader_cancel during a read: %s", what, quarl_reader_message(reader));
        /* A cancel must end with the read it stopped; if the flag stayed set, this read would
           fail. */
        if (quarl_reader_read(reader, q, buffer, 640 * 3, sizeof buffer) != QUARL_OK)
            fail("%s: a read after a cancelled one: %s", what, quarl_reader_message(reader));
        /* A row callback that says stop. */
        collected c = {buffer, i == 0 ? 640 : 64, 3, 0, 2, 1};
        /* collect_row counts the row on which it stops, so a stop_at of 2 gives 3 rows. The
           message tells this stop from a plain "cancelled". */
        if (quarl_reader_read_rows(reader, q, collect_row, &c) != QUARL_ERROR_CANCELLED || c.rows != 3 ||
            strcmp(quarl_reader_message(reader), "stopped by the row callback") != 0)
            fail("%s: a row callback that says stop after 3 rows: %d rows, %s", what, c.rows,
                 quarl_reader_message(reader));
    }

    /* A placing callback that says stop, and none at all. */
    collected placed = {buffer, 640, 3, 0, 3, 1};
    /* Here the null for row 3 comes before the count, so rows 0, 1 and 2 are counted. */
    if (quarl_reader_read_rows_into(reader, &whole, place_row, &placed) != QUARL_ERROR_CANCELLED || placed.rows != 3)
        fail("a placing callback that says stop at row 3: %d rows, %s", placed.rows, quarl_reader_message(reader));
    if (quarl_reader_read_rows_into(reader, &whole, NULL, NULL) != QUARL_ERROR_ARGUMENT) fail("no placing callback");

    /* A read callback that fails. */
    bytes b = load(path);
    /* Opening gets three good reads. If it needs more, it fails itself and the check below looks
       at that status instead. */
    memory_io m = {&b, 0, 3, 0};
    static const quarl_io io = {io_read, io_seek, io_size};
    quarl_status status = quarl_reader_open_callbacks(reader, &io, &m);
    if (status == QUARL_OK) {
        /* The count starts again for the picture's read, which gets two good reads and then the
           failure. Wherever it falls, the status must be QUARL_ERROR_IO. */
        m.reads = 0;
        m.fail_reads_after = 2;
        status = quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer);
    }
    if (status != QUARL_ERROR_IO) fail("a failing read callback: %s", quarl_status_name(status));
    free(b.data);
    static const quarl_io no_seek = {io_read, NULL, NULL};
    /* The missing seek alone must cause this refusal. A missing size would be accepted, as the
       callbacks without size show. */
    if (quarl_reader_open_callbacks(reader, &no_seek, &m) != QUARL_ERROR_ARGUMENT) fail("callbacks without seek");
    /* The page opened earlier must not linger after the failed open, or this call would still
       describe it. */
    if (quarl_reader_info(reader, &(quarl_info){0}) != QUARL_ERROR_ARGUMENT) fail("info after a failed open");
    quarl_reader_free(reader);

    /* QUARL_FILTER names the filter; a path the caller sets wins over it. */
    char built[1024];
    snprintf(built, sizeof built, "%s", quarl_program);
    /* The filter is expected beside the converter: "/b/quarl" becomes "/b/QUARL.flt". Without a
       slash the whole name is replaced. */
    char* slash = strrchr(built, '/');
    snprintf(slash != NULL ? slash + 1 : built, sizeof built - (size_t)(slash != NULL ? slash + 1 - built : 0),
             "QUARL.flt");
    /* The variable is set before the new reader is made, so the result does not depend on when the
       reader looks at it. */
    setenv("QUARL_FILTER", "/nonexistent/QUARL.flt", 1);
    reader = quarl_reader_new();
    /* The filter the reader would load: none where QUARL_FILTER names no
     * file, the one set over it, QUARL_FILTER's own. */
    if (quarl_reader_filter_path(reader) != NULL ||
        strstr(quarl_reader_message(reader), "/nonexistent/QUARL.flt") == NULL)
        fail("the filter path with QUARL_FILTER naming no file: %s", quarl_reader_message(reader));
    quarl_reader_set_filter(reader, built);
    const char* found = quarl_reader_filter_path(reader);
    if (found == NULL || strcmp(found, built) != 0 || quarl_reader_message(reader)[0] != '\0')
        fail("the filter path set: %s", found != NULL ? found : quarl_reader_message(reader));
    /* NULL takes back the path set above, so QUARL_FILTER counts again and the open below must
       fail with its name. */
    quarl_reader_set_filter(reader, NULL);
    if (quarl_reader_open_path(reader, path) != QUARL_ERROR_FILTER ||
        strcmp(quarl_reader_message(reader), "the filter QUARL_FILTER names does not exist: /nonexistent/QUARL.flt") !=
            0)
        fail("QUARL_FILTER naming no file: %s", quarl_reader_message(reader));
    quarl_reader_set_filter(reader, built);
    if (quarl_reader_open_path(reader, path) != QUARL_OK)
        fail("a filter path set over QUARL_FILTER: %s", quarl_reader_message(reader));
    quarl_reader_free(reader);
    /* Now the variable alone leads to the real filter; this reader has no path set. */
    setenv("QUARL_FILTER", built, 1);
    reader = quarl_reader_new();
    if (quarl_reader_open_path(reader, path) != QUARL_OK) fail("QUARL_FILTER: %s", quarl_reader_message(reader));
    found = quarl_reader_filter_path(reader);
    if (found == NULL || strcmp(found, built) != 0) fail("the filter path QUARL_FILTER names: %s", found);
    quarl_reader_free(reader);
    /* Cleared so that the last reader meets only the path set on it. */
    unsetenv("QUARL_FILTER");

    /* A filter that is not there. */
    reader = quarl_reader_new();
    quarl_reader_set_filter(reader, "/nonexistent/QUARL.flt");
    if (quarl_reader_open_path(reader, path) != QUARL_ERROR_FILTER ||
        strstr(quarl_reader_message(reader), "/nonexistent/QUARL.flt") == NULL)
        fail("a missing filter: %s", quarl_reader_message(reader));
    quarl_reader_free(reader);

    /* Compares the library linked in with the header this was compiled against, so a mismatch
       between the two shows up here. */
    if (quarl_version() != QUARL_VERSION) fail("quarl_version %x, the header's %x", quarl_version(), QUARL_VERSION);
}

int main(int argc, char** argv) {
    /* Exit status 2 means wrong usage, 1 failed checks and 0 that all passed. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s QUARL SAMPLES WORKDIR\n", argv[0]);
        return 2;
    }
    quarl_program = argv[1];
    samples = argv[2];
    work = argv[3];
    for (size_t i = 0; i < sizeof sample_files / sizeof sample_files[0]; ++i) check_sample(&sample_files[i]);
    check_area_exact();
    /* Comes after the reductions on purpose: its memory limit also has to hold for the blank page
       read there. */
    check_bad_files();
    check_requests();
    if (failures != 0) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("all passed\n");
    return 0;
}
