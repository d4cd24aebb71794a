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

static const char* quarl_program;
static const char* samples;
static const char* work;
static int failures;

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("FAIL: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
    ++failures;
}

/* ------------------------------------------------------------ files */

typedef struct bytes {
    unsigned char* data;
    size_t size;
} bytes;

static bytes load(const char* path) {
    bytes b = {NULL, 0};
    FILE* f = fopen(path, "rb");
    if (f == NULL) return b;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    b.data = malloc(size > 0 ? (size_t)size : 1);
    b.size = fread(b.data, 1, (size_t)size, f);
    fclose(f);
    return b;
}

static void save(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == NULL || fwrite(data, 1, size, f) != size) fail("cannot write %s", path);
    if (f != NULL) fclose(f);
}

/* A binary PPM (P6) or PGM (P5) of maxval 255, as the converter writes them:
 * its samples, or NULL. */
static unsigned char* load_pnm(const char* path, int* width, int* height, int* channels) {
    bytes b = load(path);
    if (b.data == NULL) return NULL;
    int w, h, maxval, used = 0;
    char kind;
    if (sscanf((const char*)b.data, "P%c %d %d %d%n", &kind, &w, &h, &maxval, &used) != 4 || maxval != 255 ||
        (kind != '5' && kind != '6')) {
        free(b.data);
        return NULL;
    }
    *channels = kind == '6' ? 3 : 1;
    size_t need = (size_t)w * (size_t)h * (size_t)*channels;
    if ((size_t)used + 1 + need > b.size) {
        free(b.data);
        return NULL;
    }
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
    char command[8192], errors[1024];
    snprintf(errors, sizeof errors, "%s/converter.err", work);
    snprintf(command, sizeof command, "'%s' -q %s 2>'%s'", quarl_program, arguments, errors);
    int status = system(command);
    if (message != NULL) {
        message[0] = '\0';
        FILE* f = fopen(errors, "r");
        if (f != NULL) {
            char line[1024] = "";
            if (fgets(line, sizeof line, f) != NULL) {
                line[strcspn(line, "\n")] = '\0';
                /* "quarl: PATH: message": the message follows the second ": " */
                char* at = strstr(line, ": ");
                at = at != NULL ? strstr(at + 2, ": ") : NULL;
                snprintf(message, size, "%s", at != NULL ? at + 2 : line);
            }
            fclose(f);
        }
    }
    return status;
}

/* ------------------------------------------------------------ sources */

typedef struct memory_io {
    const bytes* b;
    size_t position;
    int fail_reads_after; /* reads that succeed before the rest fail; -1: none */
    int reads;
} memory_io;

static long io_read(void* user, void* buffer, size_t size) {
    memory_io* m = user;
    if (m->fail_reads_after >= 0 && m->reads++ >= m->fail_reads_after) return -1;
    size_t left = m->position < m->b->size ? m->b->size - m->position : 0;
    size_t n = left < size ? left : size;
    memcpy(buffer, m->b->data + m->position, n);
    m->position += n;
    return (long)n;
}
static int io_seek(void* user, uint64_t offset) {
    ((memory_io*)user)->position = (size_t)offset;
    return 0;
}
static int64_t io_size(void* user) { return (int64_t)((memory_io*)user)->b->size; }

typedef enum source_kind { FROM_PATH, FROM_MEMORY, FROM_CALLBACKS, FROM_CALLBACKS_NO_SIZE } source_kind;
static const char* const source_names[] = {"path", "memory", "callbacks", "callbacks without size"};

/* Opens `path` in `reader` the way `kind` says; `b` and `m` hold what the
 * memory and callback sources read. */
static quarl_status open_as(quarl_reader* reader, source_kind kind, const char* path, bytes* b, memory_io* m) {
    static const quarl_io io = {io_read, io_seek, io_size};
    static const quarl_io io_no_size = {io_read, io_seek, NULL};
    if (kind == FROM_PATH) return quarl_reader_open_path(reader, path);
    *b = load(path);
    if (kind == FROM_MEMORY) return quarl_reader_open_memory(reader, b->data, b->size);
    m->b = b;
    m->position = 0;
    m->fail_reads_after = -1;
    m->reads = 0;
    return quarl_reader_open_callbacks(reader, kind == FROM_CALLBACKS ? &io : &io_no_size, m);
}

/* ------------------------------------------------------------ rows */

typedef struct collected {
    unsigned char* data;
    int width;
    int bytes_per_pixel;
    int rows;
    int stop_at; /* the row whose callback returns nonzero; -1: none */
    int in_order;
} collected;

static int collect_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    collected* c = user;
    if (y != c->rows || width != c->width) c->in_order = 0;
    memcpy(c->data + (size_t)y * (size_t)width * (size_t)c->bytes_per_pixel, row,
           (size_t)width * (size_t)c->bytes_per_pixel);
    ++c->rows;
    return y == c->stop_at;
}

/* ------------------------------------------------------------ the samples */

typedef struct region_case {
    const char* name;
    const char* options; /* the converter's for the same rows */
    quarl_region region;
    int32_t rect[4];
    int32_t width, height;
    quarl_scale scale;
} region_case;

/* The converter's --size picks the nearest pixels. An enlargement by the
 * default area rule is the same. */
static const region_case regions[] = {
    {"whole", "", QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA},
    {"rectangle", "--rect 3,5,40,33", QUARL_REGION_RECT, {3, 5, 40, 33}, 0, 0, QUARL_SCALE_AREA},
    {"rectangle past the edges", "--rect -4,-4,10000,20", QUARL_REGION_RECT, {-4, -4, 10000, 20}, 0, 0,
     QUARL_SCALE_AREA},
    {"one pixel", "--rect 7,9,7,9", QUARL_REGION_RECT, {7, 9, 7, 9}, 0, 0, QUARL_SCALE_AREA},
    {"resampled down, nearest", "--size 37,23", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 37, 23, QUARL_SCALE_NEAREST},
    {"resampled up, nearest", "--size 301,211", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 301, 211, QUARL_SCALE_NEAREST},
    {"resampled up, area", "--size 701,491", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 701, 491, QUARL_SCALE_AREA},
};

typedef struct sample_case {
    const char* file;
    int bits;
    int grey; /* its palette is grey: the converter writes it as PGM, and refuses PGM for the others */
} sample_case;

static const sample_case sample_files[] = {
    {"bands-4planes.img", 4, 0},    {"eightword-4planes.img", 4, 0}, {"grey-8planes.img", 8, 1},
    {"grey16-4planes.img", 4, 1},   {"page-1bit.img", 1, 1},         {"rgb-truecolour.img", 24, 0},
    {"standard-4planes.img", 4, 0}, {"text-1bit.img", 1, 1},
};

static uint16_t word_of(const bytes* b, int n) {
    return b->size >= (size_t)(2 * n) ? (uint16_t)(b->data[2 * n - 2] << 8 | b->data[2 * n - 1]) : 0;
}

static void check_info(const sample_case* s, const char* path) {
    quarl_reader* reader = quarl_reader_new();
    bytes file = load(path);
    quarl_info info;
    if (quarl_reader_open_path(reader, path) != QUARL_OK || quarl_reader_info(reader, &info) != QUARL_OK) {
        fail("%s: open: %s", s->file, quarl_reader_message(reader));
    } else {
        int words = word_of(&file, 2) == 9 ? 9 : 8;
        if (info.width != word_of(&file, 7) || info.height != word_of(&file, 8) || info.bits_per_pixel != s->bits ||
            info.planes != word_of(&file, 3) || info.pixel_width != word_of(&file, 5) ||
            info.pixel_height != word_of(&file, 6) || info.header_words != words ||
            info.file_size != (int64_t)file.size)
            fail("%s: info %dx%d, %d bits, %d planes, %ux%u um, %d words, %lld bytes", s->file, info.width, info.height,
                 info.bits_per_pixel, info.planes, info.pixel_width, info.pixel_height, info.header_words,
                 (long long)info.file_size);
        for (int n = 1; n <= 9; ++n)
            if (info.words[n] != (n <= words ? word_of(&file, n) : 0)) fail("%s: header word %d", s->file, n);
        if (info.grey != s->grey) fail("%s: grey %d, wanted %d", s->file, info.grey, s->grey);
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
        snprintf(out, sizeof out, "%s/expected.ppm", work);
        snprintf(arguments, sizeof arguments, "convert '%s' '%s' %s", path, out, region->options);
        if (converter(arguments, NULL, 0) != 0) {
            fail("%s, %s: the converter failed", s->file, region->name);
            continue;
        }
        int w, h, channels;
        unsigned char* expected = load_pnm(out, &w, &h, &channels);
        if (expected == NULL || channels != 3) {
            fail("%s, %s: the converter's PPM cannot be read", s->file, region->name);
            free(expected);
            continue;
        }
        unsigned char* expected_grey = NULL;
        if (s->grey) {
            snprintf(out, sizeof out, "%s/expected.pgm", work);
            snprintf(arguments, sizeof arguments, "convert '%s' '%s' %s", path, out, region->options);
            int gw, gh, gc;
            if (converter(arguments, NULL, 0) != 0 || (expected_grey = load_pnm(out, &gw, &gh, &gc)) == NULL ||
                gc != 1 || gw != w || gh != h)
                fail("%s, %s: the converter's PGM", s->file, region->name);
        } else if (r == 0) {
            snprintf(arguments, sizeof arguments, "convert '%s' '%s/colour.pgm'", path, work);
            if (converter(arguments, NULL, 0) == 0) fail("%s: the converter wrote a colour picture as PGM", s->file);
        }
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
            quarl_request request = {QUARL_FORMAT_RGB, region->region, {0, 0, 0, 0}, region->width, region->height,
                                     region->scale};
            memcpy(request.rect, region->rect, sizeof request.rect);
            int32_t ow = 0, oh = 0;
            if (quarl_reader_output_size(reader, &request, &ow, &oh) != QUARL_OK || ow != w || oh != h)
                fail("%s, %s: output size %dx%d, the converter's %dx%d", s->file, region->name, ow, oh, w, h);
            const char* where = source_names[kind];
            /* RGB into a buffer with a stride wider than a row */
            size_t stride = (size_t)w * 3 + 5;
            unsigned char* buffer = calloc((size_t)h, stride);
            if (quarl_reader_read(reader, &request, buffer, stride, stride * (size_t)h) != QUARL_OK) {
                fail("%s, %s, %s: RGB read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                for (int y = 0; y < h; ++y)
                    if (memcmp(buffer + (size_t)y * stride, expected + (size_t)y * (size_t)w * 3, (size_t)w * 3) != 0) {
                        fail("%s, %s, %s: RGB row %d differs from the converter's", s->file, region->name, where, y);
                        break;
                    }
            }
            free(buffer);
            /* RGBA through the row callback */
            collected c = {calloc((size_t)w * (size_t)h, 4), w, 4, 0, -1, 1};
            request.format = QUARL_FORMAT_RGBA;
            if (quarl_reader_read_rows(reader, &request, collect_row, &c) != QUARL_OK || c.rows != h || !c.in_order) {
                fail("%s, %s, %s: RGBA rows: %s (%d rows)", s->file, region->name, where, quarl_reader_message(reader),
                     c.rows);
            } else {
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i)
                    if (memcmp(c.data + 4 * i, expected + 3 * i, 3) != 0 || c.data[4 * i + 3] != 255) {
                        fail("%s, %s, %s: RGBA pixel %zu", s->file, region->name, where, i);
                        break;
                    }
            }
            free(c.data);
            /* grey and indexed */
            unsigned char* grey = malloc((size_t)w * (size_t)h);
            request.format = QUARL_FORMAT_GREY;
            if (quarl_reader_read(reader, &request, grey, (size_t)w, (size_t)w * (size_t)h) != QUARL_OK) {
                fail("%s, %s, %s: grey read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
                    const unsigned char* p = expected + 3 * i;
                    int mean = (p[0] + p[1] + p[2] + 1) / 3;
                    if (grey[i] != mean || (expected_grey != NULL && grey[i] != expected_grey[i])) {
                        fail("%s, %s, %s: grey pixel %zu is %d", s->file, region->name, where, i, grey[i]);
                        break;
                    }
                }
            }
            request.format = QUARL_FORMAT_INDEXED;
            quarl_status status = quarl_reader_read(reader, &request, grey, (size_t)w, (size_t)w * (size_t)h);
            if (s->bits == 24) {
                if (status != QUARL_ERROR_ARGUMENT) fail("%s: indexed rows of a true-colour picture", s->file);
            } else if (status != QUARL_OK) {
                fail("%s, %s, %s: indexed read: %s", s->file, region->name, where, quarl_reader_message(reader));
            } else {
                for (size_t i = 0; i < (size_t)w * (size_t)h; ++i)
                    if (grey[i] >= info.palette_count || memcmp(info.palette[grey[i]], expected + 3 * i, 3) != 0) {
                        fail("%s, %s, %s: index of pixel %zu", s->file, region->name, where, i);
                        break;
                    }
            }
            free(grey);
            quarl_reader_free(reader);
            free(b.data);
        }
        free(expected);
        free(expected_grey);
    }
}

/* ------------------------------------------------------------ bad inputs */

static void put_word(unsigned char* at, int n, unsigned value) {
    at[2 * n - 2] = (unsigned char)(value >> 8);
    at[2 * n - 1] = (unsigned char)value;
}

typedef struct bad_case {
    const char* name;
    const char* file;      /* written into WORKDIR */
    quarl_status open;     /* what opening gives */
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
    save(path, page.data, page.size / 2);
    snprintf(path, sizeof path, "%s/header-cut.img", work);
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
    for (size_t i = 16; i + 1 < sizeof huge; i += 2) huge[i] = 0x7F, huge[i + 1] = 0x7F;
    snprintf(path, sizeof path, "%s/huge.img", work);
    save(path, huge, sizeof huge);
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 0, 0,  0,   0};
    snprintf(path, sizeof path, "%s/png.img", work);
    save(path, png, sizeof png);
    unsigned char ximg[64] = {0};
    put_word(ximg, 1, 1);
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

static const bad_case bad_files[] = {
    {"cut in half", "half.img", QUARL_OK, QUARL_ERROR_TRUNCATED, 1},
    {"header cut", "header-cut.img", QUARL_ERROR_TRUNCATED, QUARL_OK, 1},
    {"empty", "empty.img", QUARL_ERROR_TRUNCATED, QUARL_OK, 1},
    {"65535 x 65535 over a few bytes", "huge.img", QUARL_OK, QUARL_ERROR_FORMAT, 1},
    {"PNG", "png.img", QUARL_ERROR_FORMAT, QUARL_OK, 0},
    {"XIMG", "ximg.img", QUARL_ERROR_FORMAT, QUARL_OK, 1},
};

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
        if (converter(arguments, expected, sizeof expected) == 0) fail("%s: the converter took it", t->name);
        for (source_kind kind = FROM_PATH; kind <= FROM_CALLBACKS_NO_SIZE; ++kind) {
            quarl_reader* reader = quarl_reader_new();
            quarl_reader_set_pixel_cap(reader, 0); /* the file's bytes alone must bound the work */
            bytes b = {NULL, 0};
            memory_io m;
            quarl_status status = open_as(reader, kind, path, &b, &m);
            const char* message = quarl_reader_message(reader);
            if (status == QUARL_OK && t->open == QUARL_OK) {
                quarl_request request = {QUARL_FORMAT_RGB, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
                int rows = 0;
                status = quarl_reader_read_rows(reader, &request, count_rows, &rows);
                message = quarl_reader_message(reader);
                if (status != t->read)
                    fail("%s from %s: read %s: %s", t->name, source_names[kind], quarl_status_name(status), message);
            } else if (status != t->open) {
                fail("%s from %s: open %s: %s", t->name, source_names[kind], quarl_status_name(status), message);
            }
            if (message[0] == '\0' || strchr(message, '\n') != NULL)
                fail("%s from %s: message \"%s\" is not one line", t->name, source_names[kind], message);
            if (t->same_as_converter && strcmp(message, expected) != 0)
                fail("%s from %s: message \"%s\", the converter's \"%s\"", t->name, source_names[kind], message,
                     expected);
            quarl_reader_free(reader);
            free(b.data);
        }
    }
    /* The huge claim takes a row of memory, not the picture's 12 GB. */
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss > 512L * 1024) fail("the bad files took %ld KiB", usage.ru_maxrss);
}

/* ------------------------------------------------------------ the API's own refusals */

static int stop_at_progress(void* user, int percent) {
    (void)percent;
    return ++*(int*)user >= 3;
}

typedef struct progress_seen {
    int calls, low, high;
} progress_seen;

static int note_progress(void* user, int percent) {
    progress_seen* p = user;
    if (p->calls++ == 0 || percent < p->low) p->low = percent;
    if (p->calls == 1 || percent > p->high) p->high = percent;
    return 0;
}

static int cancel_from_row(void* user, int32_t y, const uint8_t* row, int32_t width) {
    (void)row, (void)width;
    if (y == 4) quarl_reader_cancel(user);
    return 0;
}

static void check_requests(void) {
    char path[1024];
    snprintf(path, sizeof path, "%s/page-1bit.img", samples);
    quarl_reader* reader = quarl_reader_new();
    quarl_request whole = {QUARL_FORMAT_RGB, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
    static unsigned char buffer[640 * 480 * 4];
    int32_t w, h;
    if (quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer) != QUARL_ERROR_ARGUMENT)
        fail("a read before any open");
    if (quarl_reader_open_path(reader, "/nonexistent/x.img") != QUARL_ERROR_IO ||
        strncmp(quarl_reader_message(reader), "cannot read: ", 13) != 0)
        fail("a missing file: %s", quarl_reader_message(reader));
    if (quarl_reader_open_path(reader, samples) != QUARL_ERROR_IO ||
        strcmp(quarl_reader_message(reader), "Is a directory") != 0)
        fail("a folder: %s", quarl_reader_message(reader));
    if (quarl_reader_open_path(reader, path) != QUARL_OK) {
        fail("open %s: %s", path, quarl_reader_message(reader));
        quarl_reader_free(reader);
        return;
    }
    typedef struct request_case {
        const char* name;
        quarl_request request;
        size_t stride, size;
        uint64_t cap;
        quarl_status want;
    } request_case;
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
        {"an unknown format",
         {(quarl_pixel_format)9, QUARL_REGION_WHOLE, {0}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
        {"an unknown region",
         {QUARL_FORMAT_RGB, (quarl_region)9, {0}, 0, 0, QUARL_SCALE_AREA},
         640 * 3,
         sizeof buffer,
         0,
         QUARL_ERROR_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const request_case* t = &cases[i];
        quarl_reader_set_pixel_cap(reader, t->cap != 0 ? t->cap : QUARL_DEFAULT_PIXEL_CAP);
        quarl_status status = quarl_reader_read(reader, &t->request, buffer, t->stride, t->size);
        if (status != t->want) fail("%s: %s (%s)", t->name, quarl_status_name(status), quarl_reader_message(reader));
        if ((status == QUARL_OK) != (quarl_reader_message(reader)[0] == '\0'))
            fail("%s: message \"%s\"", t->name, quarl_reader_message(reader));
    }
    quarl_reader_set_pixel_cap(reader, QUARL_DEFAULT_PIXEL_CAP);
    if (quarl_reader_output_size(reader, &whole, &w, &h) != QUARL_OK || w != 640 || h != 480) fail("output size");

    /* Progress: percents in 0..100, up to 100 by the end; a nonzero answer cancels. */
    progress_seen seen = {0, 0, 0};
    quarl_reader_set_progress(reader, note_progress, &seen);
    if (quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer) != QUARL_OK || seen.calls == 0 ||
        seen.low < 0 || seen.high != 100)
        fail("progress: %d calls, %d..%d", seen.calls, seen.low, seen.high);
    int calls = 0;
    quarl_reader_set_progress(reader, stop_at_progress, &calls);
    if (quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer) != QUARL_ERROR_CANCELLED ||
        strcmp(quarl_reader_message(reader), "cancelled") != 0)
        fail("a progress callback that says stop: %s", quarl_reader_message(reader));
    quarl_reader_set_progress(reader, NULL, NULL);
    /* quarl_reader_cancel from inside a row callback; the next read starts afresh. */
    if (quarl_reader_read_rows(reader, &whole, cancel_from_row, reader) != QUARL_ERROR_CANCELLED)
        fail("quarl_reader_cancel during a read: %s", quarl_reader_message(reader));
    if (quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer) != QUARL_OK)
        fail("a read after a cancelled one: %s", quarl_reader_message(reader));
    /* A row callback that says stop. */
    collected c = {buffer, 640, 3, 0, 2, 1};
    if (quarl_reader_read_rows(reader, &whole, collect_row, &c) != QUARL_ERROR_CANCELLED || c.rows != 3)
        fail("a row callback that says stop after 3 rows: %d rows, %s", c.rows, quarl_reader_message(reader));

    /* A read callback that fails. */
    bytes b = load(path);
    memory_io m = {&b, 0, 3, 0};
    static const quarl_io io = {io_read, io_seek, io_size};
    quarl_status status = quarl_reader_open_callbacks(reader, &io, &m);
    if (status == QUARL_OK) {
        m.reads = 0;
        m.fail_reads_after = 2;
        status = quarl_reader_read(reader, &whole, buffer, 640 * 3, sizeof buffer);
    }
    if (status != QUARL_ERROR_IO) fail("a failing read callback: %s", quarl_status_name(status));
    free(b.data);
    static const quarl_io no_seek = {io_read, NULL, NULL};
    if (quarl_reader_open_callbacks(reader, &no_seek, &m) != QUARL_ERROR_ARGUMENT) fail("callbacks without seek");
    if (quarl_reader_info(reader, &(quarl_info){0}) != QUARL_ERROR_ARGUMENT) fail("info after a failed open");
    quarl_reader_free(reader);

    /* QUARL_FILTER names the filter; a path the caller sets wins over it. */
    char built[1024];
    snprintf(built, sizeof built, "%s", quarl_program);
    char* slash = strrchr(built, '/');
    snprintf(slash != NULL ? slash + 1 : built, sizeof built - (size_t)(slash != NULL ? slash + 1 - built : 0),
             "QUARL.flt");
    setenv("QUARL_FILTER", "/nonexistent/QUARL.flt", 1);
    reader = quarl_reader_new();
    if (quarl_reader_open_path(reader, path) != QUARL_ERROR_FILTER ||
        strcmp(quarl_reader_message(reader), "the filter QUARL_FILTER names does not exist: /nonexistent/QUARL.flt") !=
            0)
        fail("QUARL_FILTER naming no file: %s", quarl_reader_message(reader));
    quarl_reader_set_filter(reader, built);
    if (quarl_reader_open_path(reader, path) != QUARL_OK)
        fail("a filter path set over QUARL_FILTER: %s", quarl_reader_message(reader));
    quarl_reader_free(reader);
    setenv("QUARL_FILTER", built, 1);
    reader = quarl_reader_new();
    if (quarl_reader_open_path(reader, path) != QUARL_OK) fail("QUARL_FILTER: %s", quarl_reader_message(reader));
    quarl_reader_free(reader);
    unsetenv("QUARL_FILTER");

    /* A filter that is not there. */
    reader = quarl_reader_new();
    quarl_reader_set_filter(reader, "/nonexistent/QUARL.flt");
    if (quarl_reader_open_path(reader, path) != QUARL_ERROR_FILTER ||
        strstr(quarl_reader_message(reader), "/nonexistent/QUARL.flt") == NULL)
        fail("a missing filter: %s", quarl_reader_message(reader));
    quarl_reader_free(reader);

    if (quarl_version() != QUARL_VERSION) fail("quarl_version %x, the header's %x", quarl_version(), QUARL_VERSION);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s QUARL SAMPLES WORKDIR\n", argv[0]);
        return 2;
    }
    quarl_program = argv[1];
    samples = argv[2];
    work = argv[3];
    for (size_t i = 0; i < sizeof sample_files / sizeof sample_files[0]; ++i) check_sample(&sample_files[i]);
    check_bad_files();
    check_requests();
    if (failures != 0) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("all passed\n");
    return 0;
}
