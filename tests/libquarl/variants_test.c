/* libquarl's reader on the header variants (XIMG, STTT, HyperPaint, TIMG,
 * header versions 0 to 3) made by tests/variants/make_variants.py: the
 * description, and the rows of every region and format against the
 * pixels the generator says each file holds; files cut inside their
 * header, and headers of values that are not read.
 *
 *   variants_test FIXTURES WORKDIR
 *
 * FIXTURES holds the .img and .ppm files and index.tsv; WORKDIR takes the
 * made-up bad files. */
#define _POSIX_C_SOURCE 200809L
#include <quarl.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set once by main from the command line before check_fixture and check_bad run, then only read:
   the fixtures folder supplies the pictures and index, and work receives the damaged copies that
   check_bad saves. */
static const char* fixtures;
static const char* work;

#include "tests/libquarl/c_support.h"

/* The generator's P6 file: "P6\n%d %d\n255\n" and the samples. */
static unsigned char* load_ppm(const char* path, int* width, int* height) {
    bytes b = load(path);
    int w = 0, h = 0, n = 0;
    /* The %n is not counted in sscanf's result, so 2 means that both sizes were read. n stays 0
       unless the text matched through the 255 line, and then holds the offset of the first sample.
       The size test demands exactly three bytes a pixel after that offset. */
    if (b.data == NULL || sscanf((const char*)b.data, "P6\n%d %d\n255\n%n", &w, &h, &n) < 2 || n == 0 ||
        b.size != (size_t)n + (size_t)w * (size_t)h * 3) {
        free(b.data);
        return NULL;
    }
    /* The samples are copied so that the caller gets a plain W x H x 3 array to free, without the
       text header in front. The size and sample checks above make this copy stay inside the loaded
       bytes. */
    unsigned char* out = malloc((size_t)w * (size_t)h * 3);
    memcpy(out, b.data + n, (size_t)w * (size_t)h * 3);
    free(b.data);
    *width = w;
    *height = h;
    return out;
}

/* The source column of each output column and the source row of each
 * output row when a picture is resampled: the host's nearest-neighbour
 * columns and the filter's choice of rows. */
static void resample_map(int source, int target, int* map, int columns) {
    if (columns) {
        /* Steps through floor(x * source / target) without a multiplication: the whole part goes
           into sx, the remainder gathers in carried. Source 13 to target 5 adds 2 and carries 3
           each time, which gives columns 0, 2, 5, 7, 10. */
        long long sx = 0, carried = 0;
        for (int x = 0; x < target; ++x) {
            map[x] = (int)sx;
            sx += source / target;
            carried += source % target;
            /* One subtraction is enough, because carried was below target before a remainder that
               is itself below target was added. */
            if (carried >= target) carried -= target, ++sx;
        }
        return;
    }
    /* An error term started at half the source decides how often each source row is given out. For
       5 rows to 2, a runs 2, 5, 3, 1, 4 and rows 0 and 3 are chosen; for 5 rows to 11 the counts
       are 2, 3, 2, 2, 2. */
    long long a = source / 2;
    int d = 0;
    for (int k = 0; k < source; ++k) {
        int m = 0;
        if (a <= target)
            while (a <= target) a += source, ++m;
        a -= target;
        /* The bound on d keeps the writes inside map: a source of one row starts with a at 0 and
           counts target + 1 repeats, one more than there are output rows. */
        for (; m > 0 && d < target; --m) map[d++] = k;
    }
}

/* One row of index.tsv, in the column order main's fscanf reads. The array sizes go with the 63
   and 31 character limits there. clamped must be 0 or 1, since check_fixture compares it with the
   result of a comparison. */
typedef struct fixture {
    char name[64];
    char kind[32];
    int bits, planes, header_words, entries, clamped;
} fixture;

/* A kind that is not listed, such as IMG, counts as plain, so a new kind in the index needs a line
   here or its variant check compares with the wrong value. */
static int variant_of(const char* kind) {
    if (strcmp(kind, "XIMG") == 0) return QUARL_VARIANT_XIMG;
    if (strcmp(kind, "STTT") == 0) return QUARL_VARIANT_STTT;
    if (strcmp(kind, "HyperPaint") == 0) return QUARL_VARIANT_HYPERPAINT;
    if (strcmp(kind, "TIMG") == 0) return QUARL_VARIANT_TIMG;
    if (strcmp(kind, "LONG") == 0) return QUARL_VARIANT_LONG;
    return QUARL_VARIANT_PLAIN;
}

/* A request to make of each fixture. rect is used only for QUARL_REGION_RECT, width and height
   only for QUARL_REGION_RESAMPLED; the others stay zero. */
typedef struct region_case {
    const char* name;
    quarl_region region;
    /* First column, first row, last column, last row, with both ends included: 12, 0, 12, 4 is one
       column of five rows. */
    int32_t rect[4];
    int32_t width, height;
} region_case;

/* The rectangles need fixtures of at least 13 columns and 5 rows. The one at column 1 starts
   inside a byte at 1 and 4 bits, so the reader has to shift the indices for the packed output. */
static const region_case regions[] = {
    {"whole", QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0},
    {"rectangle", QUARL_REGION_RECT, {1, 1, 10, 3}, 0, 0},
    {"rectangle of one column at the right", QUARL_REGION_RECT, {12, 0, 12, 4}, 0, 0},
    {"resampled up", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 29, 11},
    {"resampled down", QUARL_REGION_RESAMPLED, {0, 0, 0, 0}, 5, 2},
};

/* Checks the description first, then reads each region in each format and turns every output pixel
   back into RGB, to be compared with the generator's pixel that resample_map or the rectangle's
   offset points at. Failures are counted and the check goes on where it can. */
static void check_fixture(const fixture* fx) {
    char path[600], ppm[600];
    snprintf(path, sizeof path, "%s/%s.img", fixtures, fx->name);
    snprintf(ppm, sizeof ppm, "%s/%s.ppm", fixtures, fx->name);
    int w = 0, h = 0;
    unsigned char* want = load_ppm(ppm, &w, &h);
    if (want == NULL) {
        fail("%s: cannot read", ppm);
        return;
    }
    quarl_reader* r = quarl_reader_new();
    if (quarl_reader_open_path(r, path) != QUARL_OK) {
        fail("%s: open: %s", fx->name, quarl_reader_message(r));
        quarl_reader_free(r);
        free(want);
        return;
    }
    quarl_info info;
    quarl_reader_info(r, &info);
    if (info.width != w || info.height != h || info.bits_per_pixel != fx->bits || info.planes != fx->planes ||
        info.variant != variant_of(fx->kind) || info.variant_header_words != fx->header_words ||
        info.file_palette_count != fx->entries || (info.palette_clamped > 0) != fx->clamped)
        fail("%s: info %dx%d, %d bits, %d planes, variant %d %s, %d words, %d entries, %d clamped", fx->name,
             info.width, info.height, info.bits_per_pixel, info.planes, info.variant, info.variant_name,
             info.variant_header_words, info.file_palette_count, info.palette_clamped);
    /* Only the beginning of the name is compared, so the reader may add details after the kind.
       LONG is the index's own word; the reader's name for that variant starts with "IMG (". */
    const char* name = strcmp(fx->kind, "LONG") == 0 ? "IMG (" : fx->kind;
    if (strncmp(info.variant_name, name, strlen(name)) != 0 || info.colours[0] == '\0')
        fail("%s: named %s, colours \"%s\"", fx->name, info.variant_name, info.colours);
    /* packed_bits has to be nonzero for 24-bit pictures and zero for the others. Fixtures of kind
       IMG are left out of this rule. */
    if ((fx->bits == 24) != (info.packed_bits != 0) && strcmp(fx->kind, "IMG") != 0)
        fail("%s: packed_bits %d", fx->name, info.packed_bits);

    for (size_t k = 0; k < sizeof regions / sizeof regions[0]; ++k) {
        const region_case* c = &regions[k];
        quarl_request q = {QUARL_FORMAT_RGB, c->region, {c->rect[0], c->rect[1], c->rect[2], c->rect[3]},
                           c->width,         c->height, QUARL_SCALE_NEAREST};
        /* The reader works out the output size itself, and the maps and buffers below are sized
           from its answer. The format in q is a placeholder here and is replaced for each read. */
        int32_t ow = 0, oh = 0;
        if (quarl_reader_output_size(r, &q, &ow, &oh) != QUARL_OK) {
            fail("%s %s: %s", fx->name, c->name, quarl_reader_message(r));
            continue;
        }
        int* cols = malloc(sizeof(int) * (size_t)ow);
        int* rows = malloc(sizeof(int) * (size_t)oh);
        /* Whole pictures map one to one and rectangles add their first column and row. For
           resampled regions these values are overwritten just below. */
        for (int x = 0; x < ow; ++x) cols[x] = c->region == QUARL_REGION_RECT ? c->rect[0] + x : x;
        for (int y = 0; y < oh; ++y) rows[y] = c->region == QUARL_REGION_RECT ? c->rect[1] + y : y;
        if (c->region == QUARL_REGION_RESAMPLED) {
            resample_map(w, ow, cols, 1);
            /* Rows and columns follow different rules, so 5 rows to 2 gives rows 0 and 3 here,
               where the column rule would give 0 and 2. */
            resample_map(h, oh, rows, 0);
        }
        /* every format, PACKED (the picture's depth) last */
        for (int f = 0; f <= QUARL_FORMAT_PACKED; ++f) {
            const quarl_pixel_format format = (quarl_pixel_format)f;
            const int n = quarl_format_bytes(format);
            const int bits = info.bits_per_pixel;
            const size_t stride = quarl_row_bytes(format, bits, ow);
            q.format = format;
            unsigned char* got = calloc((size_t)oh, stride);
            const quarl_status s = quarl_reader_read(r, &q, got, stride, stride * (size_t)oh);
            /* 24-bit pixels have no palette to index, so this format must be refused as a bad
               argument. It is the one combination where a failed read is the expected result. */
            if (format == QUARL_FORMAT_INDEXED && fx->bits == 24) {
                if (s != QUARL_ERROR_ARGUMENT)
                    fail("%s: INDEXED of packed pixels gave %s", fx->name, quarl_status_name(s));
                free(got);
                continue;
            }
            if (s != QUARL_OK) {
                fail("%s %s format %d: %s", fx->name, c->name, f, quarl_reader_message(r));
                free(got);
                continue;
            }
            /* Ends both loops at the first wrong pixel, so that a broken format gives one message
               rather than one for each pixel. */
            int bad = 0;
            for (int y = 0; y < oh && !bad; ++y)
                for (int x = 0; x < ow && !bad; ++x) {
                    /* The expected colour comes from the source position of this output pixel. For
                       the rectangle at 1, 1 in a picture 13 wide, output pixel 0, 0 is sample (1 *
                       13 + 1) * 3 = 42. */
                    const unsigned char* e = want + ((size_t)rows[y] * (size_t)w + (size_t)cols[x]) * 3;
                    const unsigned char* g = got + (size_t)y * stride + (size_t)x * (size_t)n;
                    unsigned char rgb[3];
                    if (format == QUARL_FORMAT_PACKED && bits == 24) {
                        /* blue, green, red */
                        const unsigned char* p = got + (size_t)y * stride + 3 * (size_t)x;
                        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
                    } else if (format == QUARL_FORMAT_INDEXED || format == QUARL_FORMAT_PACKED) {
                        /* the indices, one a byte or packed at the picture's depth */
                        const unsigned char* line = got + (size_t)y * stride;
                        /* The leftmost pixel sits in the highest bits. At 4 bits, x = 5 is the low
                           half of byte 2; at 1 bit, x = 10 is bit 5 of byte 1. Any depth other
                           than 8 or 4 is unpacked as 1 bit here, 24 having been taken above. */
                        const int index = format == QUARL_FORMAT_INDEXED ? g[0]
                                          : bits == 8                    ? line[x]
                                          : bits == 4                    ? (x % 2 ? line[x / 2] & 15 : line[x / 2] >> 4)
                                                                         : (line[x / 8] >> (7 - x % 8)) & 1;
                        /* Tested before the palette is read, so that a wrong index is reported
                           instead of used. The break leaves the column loop and bad ends the row
                           loop. */
                        if (index >= info.palette_count) {
                            bad = 1;
                            fail("%s %s format %d: index %d past the palette", fx->name, c->name, f, index);
                            break;
                        }
                        memcpy(rgb, info.palette[index], 3);
                    } else if (format == QUARL_FORMAT_GREY) {
                        /* The added 1 rounds the mean to the nearest whole: a sum of 61 gives 62 /
                           3 = 20, a sum of 62 gives 63 / 3 = 21. */
                        const unsigned char mean = (unsigned char)((e[0] + e[1] + e[2] + 1) / 3);
                        if (g[0] != mean) {
                            bad = 1;
                            fail("%s %s GREY (%d,%d): %d, not %d", fx->name, c->name, x, y, g[0], mean);
                        }
                        continue;
                    } else {
                        memcpy(rgb, g, 3);
                        /* A wrong alpha only sets bad; the next test reports it even when the
                           three colours match. */
                        if (format == QUARL_FORMAT_RGBA && g[3] != 255) bad = 1;
                    }
                    if (memcmp(rgb, e, 3) != 0 || bad) {
                        bad = 1;
                        fail("%s %s format %d (%d,%d): %d %d %d, not %d %d %d", fx->name, c->name, f, x, y, rgb[0],
                             rgb[1], rgb[2], e[0], e[1], e[2]);
                    }
                }
            free(got);
        }
        free(cols);
        free(rows);
    }
    quarl_reader_free(r);
    free(want);
}

/* ------------------------------------------------------------ bad headers */

static void put_word(unsigned char* at, int n, unsigned value) {
    /* Words are numbered from 1 and stored high byte first. Word 7 set to 2729 puts 0x0A at byte
       12 and 0xA9 at byte 13. */
    at[2 * (n - 1)] = (unsigned char)(value >> 8);
    at[2 * (n - 1) + 1] = (unsigned char)value;
}

/* A damaged file is a good fixture with one header word changed or its end cut off. Both the
   status and a part of the message are checked, so a refusal for another reason does not pass. */
typedef struct bad_case {
    const char* what;
    const char* base; /* the fixture it is made from */
    int word;         /* header word to change (0: none) */
    unsigned value;
    long cut; /* bytes kept (-1: all) */
    quarl_status status;
    const char* message; /* a part of the message */
} bad_case;

/* The numbers follow from the XIMG layout of 22 bytes and 6 for each palette entry: 16 entries end
   at byte 118, so a cut there leaves a whole header without records. A header length of 40 words
   leaves 29 for the palette, which is 9 whole entries. */
static const bad_case bad_cases[] = {
    {"XIMG cut inside its palette", "ximg_4p", 0, 0, 60, QUARL_ERROR_TRUNCATED,
     "ends inside the XIMG header (60 of 118 bytes)"},
    {"XIMG cut before its marker", "ximg_4p", 0, 0, 17, QUARL_ERROR_TRUNCATED,
     "ends inside the header (17 of 118 bytes)"},
    {"XIMG cut at its records", "ximg_4p", 0, 0, 118, QUARL_ERROR_FORMAT, "image data ends early"},
    {"XIMG cut inside its records", "ximg_4p", 0, 0, 140, QUARL_ERROR_FORMAT, "image data ends early"},
    {"packed XIMG cut inside its records", "ximg_24bit", 0, 0, 100, QUARL_ERROR_FORMAT, "image data ends early"},
    {"XIMG cut in the first 16 bytes", "ximg_8p", 0, 0, 9, QUARL_ERROR_TRUNCATED, "ends inside the header (9 of"},
    {"STTT cut inside its colours", "sttt_4p_st", 0, 0, 40, QUARL_ERROR_TRUNCATED, "ends inside the STTT header"},
    {"HyperPaint cut inside its colours", "hyperpaint_4p", 0, 0, 30, QUARL_ERROR_TRUNCATED,
     "ends inside the HyperPaint header"},
    {"version 2 cut inside the header", "plain_v2_1p", 0, 0, 12, QUARL_ERROR_TRUNCATED,
     "ends inside the header (12 of 16"},
    {"XIMG in the CMY colour model", "ximg_4p", 11, 1, -1, QUARL_ERROR_FORMAT, "colour model 1 (CMY)"},
    {"XIMG of 12 planes", "ximg_4p", 3, 12, -1, QUARL_ERROR_FORMAT, "XIMG file of 12 planes"},
    {"XIMG palette shorter than its planes", "ximg_4p", 2, 40, -1, QUARL_ERROR_FORMAT,
     "holds 9 of the 16 palette entries"},
    {"XIMG of 10 words", "ximg_1p_nopal", 2, 10, -1, QUARL_ERROR_FORMAT, "too short for its colour model"},
    {"TIMG of 24 planes", "timg_16bit", 3, 24, -1, QUARL_ERROR_FORMAT, "TIMG file of 24 planes"},
    {"STTT of too few colours", "sttt_4p_st", 11, 4, -1, QUARL_ERROR_FORMAT, "with 4 colours for the 16"},
    {"24-bit XIMG too wide for the filter", "ximg_24bit", 7, 2729, -1, QUARL_ERROR_FORMAT, "at most 2728 pixels wide"},
    {"16-bit XIMG too wide for the filter", "ximg_16bit", 7, 4100, -1, QUARL_ERROR_FORMAT, "at most 4088 pixels"},
    {"XIMG of no width", "ximg_24bit", 7, 0, -1, QUARL_ERROR_FORMAT, "empty"},
};

static void check_bad(void) {
    for (size_t k = 0; k < sizeof bad_cases / sizeof bad_cases[0]; ++k) {
        const bad_case* c = &bad_cases[k];
        char path[600];
        snprintf(path, sizeof path, "%s/%s.img", fixtures, c->base);
        bytes b = load(path);
        if (b.data == NULL) {
            fail("%s: cannot read %s", c->what, path);
            continue;
        }
        if (c->word > 0) put_word(b.data, c->word, c->value);
        /* A cut at or past the end of the fixture keeps the whole file, so the size never exceeds
           the bytes loaded. */
        size_t size = c->cut >= 0 && (size_t)c->cut < b.size ? (size_t)c->cut : b.size;
        snprintf(path, sizeof path, "%s/bad-%zu.img", work, k);
        /* The copy on disk is for looking at a failing case by hand or with another tool; the
           reader below gets the same bytes from memory. */
        save(path, b.data, size);
        quarl_reader* r = quarl_reader_new();
        quarl_status s = quarl_reader_open_memory(r, b.data, size);
        if (s == QUARL_OK) {
            /* Cut at its records: the open succeeds, the read refuses. */
            static unsigned char rows[1 << 16];
            /* The stride is for rows of 13 RGB pixels, the width of the fixtures whose damage lies
               in their records. */
            quarl_request q = {QUARL_FORMAT_RGB, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0, QUARL_SCALE_AREA};
            s = quarl_reader_read(r, &q, rows, 13 * 3, sizeof rows);
        }
        const char* m = quarl_reader_message(r);
        /* The message must also be a single line, because callers may print it after a prefix of
           their own. */
        if (s != c->status || strstr(m, c->message) == NULL || strchr(m, '\n') != NULL)
            fail("%s: %s \"%s\"", c->what, quarl_status_name(s), m);
        quarl_reader_free(r);
        free(b.data);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: variants_test FIXTURES WORKDIR\n");
        return 2;
    }
    fixtures = argv[1];
    work = argv[2];
    char index_path[600];
    snprintf(index_path, sizeof index_path, "%s/index.tsv", fixtures);
    FILE* index = fopen(index_path, "r");
    if (index == NULL) {
        fail("cannot read %s", index_path);
        return 1;
    }
    fixture fx;
    int count = 0;
    /* A row counts only when all seven fields were read; the loop ends at the end of the file or
       at the first row that gives fewer. */
    while (fscanf(index, "%63s %31s %d %d %d %d %d", fx.name, fx.kind, &fx.bits, &fx.planes, &fx.header_words,
                  &fx.entries, &fx.clamped) == 7) {
        check_fixture(&fx);
        ++count;
    }
    fclose(index);
    /* An index without a usable row would otherwise let the run pass with nothing checked. */
    if (count == 0) fail("no fixtures in %s", index_path);
    check_bad();
    if (failures)
        printf("%d failures\n", failures);
    else
        printf("%d variant files, all regions and formats, and %zu bad headers: ok\n", count,
               sizeof bad_cases / sizeof bad_cases[0]);
    return failures ? 1 : 0;
}
