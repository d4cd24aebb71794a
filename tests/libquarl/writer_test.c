/* libquarl's writer from C: every pixel format at every depth option, with
 * and without dithering and XIMG palettes, against the bytes and notes the
 * converter writes for the same picture; XIMG headers and their pixels as
 * the library's reader and FFmpeg read them; bad arguments, cancels and failing outputs.
 *
 *   writer_test QUARL WORKDIR [FFMPEG]
 *
 * QUARL is the converter, WORKDIR a folder for the pictures handed to it
 * and what it writes; FFMPEG, when given and runnable, reads the XIMG
 * files back. */
#define _POSIX_C_SOURCE 200809L
#include <png.h>
#include <quarl.h>

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* main sets these three before any check runs. ffmpeg stays NULL when no runnable program was
   given, and check_ximg then leaves out its decoding step. */
static const char* quarl_program;
static const char* work;
static const char* ffmpeg;

#include "tests/libquarl/c_support.h"

/* Reads a header word, high byte first: the bytes 0x01 and 0x60 give 352. */
static unsigned word_at(const unsigned char* at) { return (unsigned)(at[0] << 8 | at[1]); }

/* ------------------------------------------------------------ pictures */

enum { W = 37, H = 23 }; /* odd, so that rows end inside a byte at every depth */

/* A test picture is a pair of functions rather than stored pixels, so the converter's input file,
   the row callback and the checks all derive the same picture from one place. */
typedef struct picture_case {
    const char* name;
    quarl_pixel_format format;
    int palette_count;
    /* NULL for the formats without a palette; describe then leaves the entries zero. */
    void (*palette)(quarl_picture* p);
    /* Has to depend on its arguments alone, because the same pixel is asked for again by the input
       file, by each write and by the comparisons. */
    unsigned char (*pixel)(int x, int y, int channel); /* channel 0 for indices and grey */
} picture_case;

/* Index 0 is black and 1 is white. check_ximg expects this palette to stay in a plain header even
   when XIMG is asked for. */
static void black_white(quarl_picture* p) {
    memset(p->palette[0], 0, 3);
    memset(p->palette[1], 255, 3);
}
/* Two colours that a plain header does not hold, so this picture gets an XIMG header of one plane
   when XIMG palettes are on. */
static void red_blue(quarl_picture* p) {
    const unsigned char c[2][3] = {{200, 30, 40}, {20, 40, 210}};
    memcpy(p->palette, c, sizeof c);
}
/* Entries of the eight-word-header colours in an order of their own,
 * padded to 256 entries as many tools pad palettes. */
static void eight_word_padded(quarl_picture* p) {
    const unsigned char c[6][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 170}, {85, 85, 85}, {0, 255, 255}};
    memcpy(p->palette, c, sizeof c);
    /* The padding entries are greys that no pixel uses, since six_indices stays below 6. The
       writer has to look past them for the picture to count as one of the plain header's colours. */
    for (int i = 6; i < 256; ++i) p->palette[i][0] = p->palette[i][1] = p->palette[i][2] = (unsigned char)i;
}
/* All values fit a byte, the blue ones by the mask: entry 9 is 225, 75 and 693 & 255 = 181. */
static void ten_colours(quarl_picture* p) {
    for (int i = 0; i < 10; ++i) {
        p->palette[i][0] = (unsigned char)(i * 25);
        p->palette[i][1] = (unsigned char)(255 - i * 20);
        p->palette[i][2] = (unsigned char)((i * 77) & 255);
    }
}
/* Blue falls by one from entry to entry, so all 200 colours differ even where red or green repeat
   after wrapping at 256. */
static void many_colours(quarl_picture* p) {
    for (int i = 0; i < 200; ++i) {
        p->palette[i][0] = (unsigned char)(i * 5 % 256);
        p->palette[i][1] = (unsigned char)(i * 13 % 256);
        p->palette[i][2] = (unsigned char)(255 - i);
    }
}
static void grey_palette(quarl_picture* p) { /* grey, but not the grey ramp */
    /* Gives 0, 60, 120, 180 and 240, so an index is not its own grey level and has to go through
       the palette. */
    for (int i = 0; i < 5; ++i) p->palette[i][0] = p->palette[i][1] = p->palette[i][2] = (unsigned char)(i * 60);
}

/* Blocks of 3 by 2 pixels in a chequered pattern, so changes fall at different places within a
   byte. In these index and grey functions c * 0 uses the channel argument without changing the
   value. */
static unsigned char two_indices(int x, int y, int c) { return (unsigned char)((x / 3 + y / 2 + c * 0) & 1); }
static unsigned char six_indices(int x, int y, int c) { return (unsigned char)((x + 2 * y + c * 0) % 6); }
/* Runs of four equal pixels that move on by one entry each row, and all ten entries occur within a
   row: x / 4 goes from 0 to 9. */
static unsigned char ten_indices(int x, int y, int c) { return (unsigned char)((x / 4 + y + c * 0) % 10); }
/* Neighbours are 7 entries apart across and 11 down, so there are no runs of equal bytes. */
static unsigned char many_indices(int x, int y, int c) { return (unsigned char)((x * 7 + y * 11 + c * 0) % 200); }
static unsigned char five_indices(int x, int y, int c) { return (unsigned char)((x + y + c * 0) % 5); }
/* The largest sum is 36 * 7 + 22 * 3 = 318, which wraps to 62, so the ramp has a sharp edge near
   the lower right corner. */
static unsigned char grey_ramp(int x, int y, int c) { return (unsigned char)((x * 7 + y * 3 + c * 0) & 255); }
/* Only the levels 0 and 255 occur although the format allows 256, which gives the writer a grey
   picture that fits one bit without loss. */
static unsigned char grey_black_white(int x, int y, int c) { return (x * y + c * 0) % 3 == 0 ? 0 : 255; }
static unsigned char rgb_gradient(int x, int y, int c) {
    /* No channel wraps: the largest values are 36 * 6 = 216, 22 * 11 = 242 and 58 * 4 = 232. */
    return (unsigned char)(c == 0 ? x * 6 : c == 1 ? y * 11 : (x + y) * 4);
}
static unsigned char rgb_few(int x, int y, int c) { /* red, green and blue stripes */
    (void)y;
    /* The stripe's number picks the one channel at 255: columns 0 to 4 are red, 5 to 9 green, 10
       to 14 blue, then red again. */
    return (unsigned char)((x / 5) % 3 == c ? 255 : 0);
}
static unsigned char rgba_alpha(int x, int y, int c) {
    /* Alpha takes values from 0 up to 255 (x = 15, y = 0), so some pixels are clear, some opaque
       and many in between, and the background shows in the result. */
    if (c == 3) return (unsigned char)((x * 17 + y * 5) % 256);
    return rgb_gradient(x, y, c);
}
static unsigned char rgba_opaque(int x, int y, int c) { /* alpha present, every pixel opaque */
    return c == 3 ? 255 : rgb_few(x, y, c);
}

/* Later checks pick pictures by their place here: check_outputs uses 3 and 10, check_errors 3 and
   8, check_ximg 1, 3 and 4 as well as 0, 2 and 5. Add new ones at the end, or change those numbers
   too. */
static const picture_case pictures[] = {
    {"indexed-black-white", QUARL_FORMAT_INDEXED, 2, black_white, two_indices},
    {"indexed-red-blue", QUARL_FORMAT_INDEXED, 2, red_blue, two_indices},
    {"indexed-eight-word-padded", QUARL_FORMAT_INDEXED, 256, eight_word_padded, six_indices},
    {"indexed-ten", QUARL_FORMAT_INDEXED, 10, ten_colours, ten_indices},
    {"indexed-many", QUARL_FORMAT_INDEXED, 200, many_colours, many_indices},
    {"indexed-grey", QUARL_FORMAT_INDEXED, 5, grey_palette, five_indices},
    {"grey", QUARL_FORMAT_GREY, 0, NULL, grey_ramp},
    {"grey-black-white", QUARL_FORMAT_GREY, 0, NULL, grey_black_white},
    {"rgb", QUARL_FORMAT_RGB, 0, NULL, rgb_gradient},
    {"rgb-few", QUARL_FORMAT_RGB, 0, NULL, rgb_few},
    {"rgba", QUARL_FORMAT_RGBA, 0, NULL, rgba_alpha},
    {"rgba-opaque", QUARL_FORMAT_RGBA, 0, NULL, rgba_opaque},
};
enum { PICTURES = sizeof pictures / sizeof pictures[0] };

/* Fields not set here stay zero. For the pixel size that means the writer's own value, which
   check_ximg expects to be 352 by 352. */
static quarl_picture describe(const picture_case* c) {
    quarl_picture p;
    memset(&p, 0, sizeof p);
    p.width = W;
    p.height = H;
    p.format = c->format;
    p.palette_count = c->palette_count;
    if (c->palette != NULL) c->palette(&p);
    return p;
}

/* The rows, top row first, tightly packed. */
static unsigned char* pixels_of(const picture_case* c) {
    /* Takes the bytes of a pixel from the library, so the layout matches what row_from_case hands
       over. The caller frees the buffer. */
    const int n = quarl_format_bytes(c->format);
    unsigned char* pixels = malloc((size_t)W * H * (size_t)n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < n; ++k) pixels[((size_t)y * W + (size_t)x) * (size_t)n + (size_t)k] = c->pixel(x, y, k);
    return pixels;
}

/* The picture as a file the converter reads: an indexed PNG of the fewest
 * bits that hold the palette, a PGM, a PPM or a PAM with alpha. */
static void write_input(const picture_case* c, const char* path) {
    const quarl_picture p = describe(c);
    unsigned char* pixels = pixels_of(c);
    if (c->format == QUARL_FORMAT_INDEXED) {
        FILE* f = fopen(path, "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        /* libpng reports an error by jumping back to this setjmp, so a failure in any PNG call
           below also ends here. The pointers are tested first because png_jmpbuf needs a valid
           png. */
        if (f == NULL || png == NULL || info == NULL || setjmp(png_jmpbuf(png))) {
            fail("%s: cannot write the PNG %s", c->name, path);
            exit(1);
        }
        png_init_io(png, f);
        const int n = p.palette_count;
        /* 2 colours give 1 bit, 5 and 10 give 4, 200 and 256 give 8. */
        const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        png_set_IHDR(png, info, W, H, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color colours[256];
        for (int i = 0; i < n; ++i) {
            colours[i].red = p.palette[i][0];
            colours[i].green = p.palette[i][1];
            colours[i].blue = p.palette[i][2];
        }
        png_set_PLTE(png, info, colours, n);
        png_write_info(png, info);
        /* The rows hold one index a byte at every depth; with packing on, libpng squeezes them
           into 1, 2 or 4 bits itself. At 8 bits there is nothing to squeeze. */
        if (depth < 8) png_set_packing(png);
        for (int y = 0; y < H; ++y) png_write_row(png, pixels + (size_t)y * W);
        png_write_end(png, NULL);
        png_destroy_write_struct(&png, &info);
        fclose(f);
    } else {
        char head[128];
        const int n = quarl_format_bytes(c->format);
        int used;
        /* Only the PAM header can declare an alpha channel. Grey and RGB take the shorter header,
           which differs between them in one digit, 5 or 6. */
        if (c->format == QUARL_FORMAT_RGBA)
            used = snprintf(head, sizeof head,
                            "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", W, H);
        else
            used = snprintf(head, sizeof head, "P%c\n%d %d\n255\n", c->format == QUARL_FORMAT_GREY ? '5' : '6', W, H);
        FILE* f = fopen(path, "wb");
        if (f == NULL) {
            fail("cannot write %s", path);
            exit(1);
        }
        fwrite(head, 1, (size_t)used, f);
        fwrite(pixels, 1, (size_t)W * H * (size_t)n, f);
        fclose(f);
    }
    free(pixels);
}

/* Has to agree with the file types write_input produces, since check_matrix builds the name from
   this and check_outputs opens the .pam file again. */
static const char* input_extension(const picture_case* c) {
    switch (c->format) {
    case QUARL_FORMAT_INDEXED: return "png";
    case QUARL_FORMAT_GREY: return "pgm";
    case QUARL_FORMAT_RGB: return "ppm";
    default: return "pam";
    }
}

/* ------------------------------------------------------------ rows */

typedef struct row_state {
    /* The picture whose rows are handed over, and with it the format that decides the bytes of
       each row. */
    const picture_case* c;
    int calls;
    int bad_y;            /* rows asked for outside the picture */
    int stop_after;       /* calls answered before the callback says stop; -1: never */
    quarl_writer* cancel; /* cancelled from the callback after stop_after calls */
} row_state;

/* Fills one row for the writer and counts what it was asked. A row outside the picture or a wrong
   width is only noted in bad_y, so that the write goes on and the caller can report it. */
static int row_from_case(void* user, int32_t y, uint8_t* row, int32_t width) {
    row_state* s = user;
    if (y < 0 || y >= H || width != W) ++s->bad_y;
    /* Tested before the row is filled: with stop_after at 3, three calls are answered and the
       fourth stops the write. */
    if (s->stop_after >= 0 && s->calls >= s->stop_after) {
        if (s->cancel == NULL) return 1;
        /* With a writer to cancel, the callback still fills the row and returns 0, so the write
           can end only because of the cancel and not because of the callback's result. */
        quarl_writer_cancel(s->cancel);
    }
    ++s->calls;
    const int n = quarl_format_bytes(s->c->format);
    for (int x = 0; x < width; ++x)
        for (int k = 0; k < n; ++k) row[x * n + k] = s->c->pixel(x, y < 0 ? 0 : y, k);
    return 0;
}

/* The source keeps a pointer to s, so the state has to live as long as the write that uses it. The
   zeroed fields leave the callback as the only origin of pixels. */
static quarl_source source_of(row_state* s) {
    quarl_source source;
    memset(&source, 0, sizeof source);
    source.row = row_from_case;
    source.user = s;
    return source;
}

/* ------------------------------------------------------------ the matrix */

typedef struct option_case {
    /* 0 leaves the choice of depth to the writer, and convert then passes no --depth. */
    int depth;
    int dither;
    int ximg;
} option_case;

/* Each depth with both palette modes; dithering goes only with 1, 4 and 8 bits. With the 12
   pictures this makes 12 * 16 = 192 writes. */
static const option_case options[] = {
    {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {4, 0, 0}, {4, 1, 0}, {8, 0, 0}, {8, 1, 0}, {24, 0, 0},
    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {4, 0, 1}, {4, 1, 1}, {8, 0, 1}, {8, 1, 1}, {24, 0, 1},
};
enum { OPTIONS = sizeof options / sizeof options[0] };

/* The converter's notes (stderr lines after "quarl: IN: ") into `notes`,
 * one a line; its exit status. */
static int convert(const char* in, const char* out, const option_case* o, const char* extra, char* notes, size_t size) {
    char command[4096], errors[1024], depth[32] = "";
    /* One file for all runs: the shell empties it each time, so the notes read below belong to
       this run only. */
    snprintf(errors, sizeof errors, "%s/converter.err", work);
    if (o->depth != 0) snprintf(depth, sizeof depth, "--depth %d", o->depth);
    /* Paths are in single quotes and so may hold spaces, but not a single quote. extra goes in as
       it is and has to bring its own quotes. */
    snprintf(command, sizeof command, "'%s' -q convert '%s' '%s' %s %s %s %s 2>'%s'", quarl_program, in, out, depth,
             o->dither ? "--dither" : "", o->ximg ? "--palette ximg" : "", extra, errors);
    const int status = system(command);
    /* Notes are an empty string even when the error file cannot be opened, so callers can always
       print and compare them. */
    notes[0] = '\0';
    FILE* f = fopen(errors, "r");
    if (f != NULL) {
        char line[1024];
        size_t used = 0;
        /* The length of "quarl: ", the input's name, a colon and a space: a name of 8 characters
           gives 7 + 8 + 2 = 17. A line no longer than that is kept whole. */
        const size_t prefix = strlen("quarl: ") + strlen(in) + 2;
        while (fgets(line, sizeof line, f) != NULL) {
            const char* text = strlen(line) > prefix ? line + prefix : line;
            used += (size_t)snprintf(notes + used, used < size ? size - used : 0, "%s", text);
        }
        fclose(f);
    }
    return status;
}

static void notes_of(const quarl_writer* w, char* notes, size_t size) {
    size_t used = 0;
    notes[0] = '\0';
    /* Each note ends in a newline, as the converter's lines do, so both texts can be compared with
       a single strcmp. */
    for (int32_t i = 0; i < quarl_writer_note_count(w); ++i)
        used += (size_t)snprintf(notes + used, used < size ? size - used : 0, "%s\n", quarl_writer_note(w, i));
}

/* The writer's counterpart of the options convert puts on the command line. The two have to mean
   the same, or check_against_converter compares different pictures. */
static void configure(quarl_writer* w, const option_case* o) {
    if (quarl_writer_set_depth(w, o->depth) != QUARL_OK) fail("depth %d refused", o->depth);
    quarl_writer_set_dither(w, o->dither);
    quarl_writer_set_palette_mode(w, o->ximg ? QUARL_PALETTE_XIMG : QUARL_PALETTE_PLAIN);
}

/* Counts the writes that got as far as the comparison, whether or not the bytes were equal. Less
   than 192 in the printed line means that some failed earlier. */
static int compared;

/* The picture through the writer and through the converter, with the same
 * options: the same bytes and the same notes. */
static void check_against_converter(const picture_case* c, const option_case* o, const char* in) {
    char out[1024], what[256];
    /* The name carries the options, as in rgb-d4-dither-ximg.img, so no case overwrites the file
       of another and a failing one can be looked at afterwards. */
    snprintf(out, sizeof out, "%s/%s-d%d%s%s.img", work, c->name, o->depth, o->dither ? "-dither" : "",
             o->ximg ? "-ximg" : "");
    snprintf(what, sizeof what, "%s, depth %d%s%s", c->name, o->depth, o->dither ? ", dithered" : "",
             o->ximg ? ", XIMG" : "");
    char expected_notes[4096], notes[4096];
    const int status = convert(in, out, o, "", expected_notes, sizeof expected_notes);

    quarl_writer* w = quarl_writer_new();
    configure(w, o);
    const quarl_picture p = describe(c);
    /* No rows answered yet, none bad, and -1 so that the callback never stops the write. */
    row_state rows = {c, 0, 0, -1, NULL};
    const quarl_source source = source_of(&rows);
    void* data = NULL;
    size_t size = 0;
    const quarl_status s = quarl_writer_write_memory(w, &p, &source, &data, &size);
    if (o->dither && (o->depth == 0 || o->depth == 24)) {
        /* Not a write the converter makes either. */
        if (s != QUARL_ERROR_ARGUMENT || status == 0) fail("%s: dithering without a depth was not refused", what);
        quarl_writer_free(w);
        return;
    }
    /* A converter that failed left no file to compare with, so its status is looked at before the
       writer's result. */
    if (status != 0) {
        fail("%s: the converter failed (%d): %s", what, status, expected_notes);
    } else if (s != QUARL_OK) {
        fail("%s: %s: %s", what, quarl_status_name(s), quarl_writer_message(w));
    } else {
        bytes expected = load(out);
        /* The sizes are compared first, so memcmp reads no further than the shorter of the two
           could allow. */
        if (expected.size != size || memcmp(expected.data, data, size) != 0)
            fail("%s: %zu bytes written, the converter wrote %zu other ones", what, size, expected.size);
        free(expected.data);
        notes_of(w, notes, sizeof notes);
        if (strcmp(notes, expected_notes) != 0)
            fail("%s: the notes\n%s  differ from the converter's\n%s", what, notes, expected_notes);
        /* The bytes can be right even when the writer asked for rows it had no business with, so
           this is checked on its own. */
        if (rows.bad_y != 0) fail("%s: %d rows asked for outside the picture", what, rows.bad_y);
        quarl_written written;
        /* The summary is checked against the file itself: header length and planes are words 2 and
           3, at bytes 2 and 4. */
        if (quarl_writer_written(w, &written) != QUARL_OK || written.bytes != size ||
            written.header_words != (int32_t)word_at((unsigned char*)data + 2) ||
            written.planes != (int32_t)word_at((unsigned char*)data + 4))
            fail("%s: quarl_writer_written does not describe the file", what);
        ++compared;
    }
    quarl_free(data);
    quarl_writer_free(w);
}

static void check_matrix(void) {
    for (int i = 0; i < PICTURES; ++i) {
        char in[1024];
        snprintf(in, sizeof in, "%s/%s.%s", work, pictures[i].name, input_extension(&pictures[i]));
        /* One input file serves all sixteen option sets. It stays in the folder, and check_outputs
           reads the .pam of the rgba picture again. */
        write_input(&pictures[i], in);
        for (int k = 0; k < OPTIONS; ++k) check_against_converter(&pictures[i], &options[k], in);
    }
    printf("%d writes compared with the converter's\n", compared);
}

/* The same picture from a buffer, to a path and through callbacks: the
 * same bytes as into memory; a background colour as the converter's. */
typedef struct sink {
    unsigned char* data;
    size_t size;
    /* 0 makes the first call fail, which is how check_outputs tests an output that takes nothing. */
    int fail_after; /* calls that succeed; -1: all */
    int calls;
} sink;

/* Appends each piece to one growing block, so the result can be compared with a write into memory
   however the writer divides it. The first call starts from a NULL pointer, for which realloc
   allocates. */
static int sink_write(void* user, const void* data, size_t size) {
    sink* s = user;
    if (s->fail_after >= 0 && s->calls >= s->fail_after) return -1;
    ++s->calls;
    s->data = realloc(s->data, s->size + size);
    memcpy(s->data + s->size, data, size);
    s->size += size;
    return 0;
}

/* Writes through the row callback, without a stop. The row state is local, which is enough because
   the writer needs it only during the call. */
static bytes write_memory(quarl_writer* w, const picture_case* c, quarl_status* status) {
    const quarl_picture p = describe(c);
    row_state rows = {c, 0, 0, -1, NULL};
    const quarl_source source = source_of(&rows);
    bytes b = {NULL, 0};
    void* data = NULL;
    *status = quarl_writer_write_memory(w, &p, &source, &data, &b.size);
    /* The library hands its result back through a void pointer, so a variable of that type stands
       between it and the struct's field. */
    b.data = data;
    return b;
}

static void check_outputs(void) {
    /* With XIMG asked for, this palette gives an XIMG file, so the outputs are tested with the
       longer header. */
    const picture_case* c = &pictures[3]; /* ten colours */
    quarl_writer* w = quarl_writer_new();
    quarl_writer_set_palette_mode(w, QUARL_PALETTE_XIMG);
    quarl_status s;
    /* The reference for all that follows: each other way in or out has to give exactly these
       bytes. */
    bytes memory = write_memory(w, c, &s);
    if (s != QUARL_OK) fail("outputs: %s", quarl_writer_message(w));

    /* From a buffer with a stride longer than a row. */
    const quarl_picture p = describe(c);
    unsigned char* packed = pixels_of(c);
    /* Three unused bytes follow each row, so a writer that took the rows as tightly packed would
       shift the picture from row 1 on. */
    const size_t stride = W + 3;
    unsigned char* buffer = calloc(H, stride);
    for (int y = 0; y < H; ++y) memcpy(buffer + (size_t)y * stride, packed + (size_t)y * W, W);
    quarl_source from_buffer;
    memset(&from_buffer, 0, sizeof from_buffer);
    from_buffer.pixels = buffer;
    from_buffer.stride = stride;
    /* The last row needs no padding after it: 22 * 40 + 37 = 917 bytes are enough, which is 23 *
       40 - 3. */
    from_buffer.size = (size_t)H * stride - 3;
    sink calls = {NULL, 0, -1, 0};
    const quarl_output output = {sink_write};
    if ((s = quarl_writer_write_callbacks(w, &p, &from_buffer, &output, &calls)) != QUARL_OK ||
        calls.size != memory.size || memcmp(calls.data, memory.data, memory.size) != 0)
        fail("a buffer through callbacks does not give the bytes of rows into memory (%s)", quarl_writer_message(w));

    /* To a path: a new file, then one replaced, keeping its permission
     * bits, through a symbolic link. */
    char path[1024], link[1024];
    snprintf(path, sizeof path, "%s/out-path.img", work);
    snprintf(link, sizeof link, "%s/out-link.img", work);
    /* Files of an earlier run are removed first, because symlink fails on a name that exists and
       an old link would make the result depend on that run. */
    unlink(path);
    unlink(link);
    save(path, "old", 3);
    /* Mode 0640 differs from what a new file commonly gets, so keeping it shows that the bits were
       carried over. */
    chmod(path, 0640);
    /* The link's target is a bare name, which is looked up in the link's own folder, so it works
       wherever the work folder is. */
    if (symlink("out-path.img", link) != 0) fail("cannot make the link %s", link);
    if ((s = quarl_writer_write_path(w, &p, &from_buffer, link)) != QUARL_OK)
        fail("to a path: %s", quarl_writer_message(w));
    /* Loaded by the real name, not through the link, to show that the bytes reached the file
       behind it. */
    bytes file = load(path);
    struct stat st;
    if (file.size != memory.size || memcmp(file.data, memory.data, memory.size) != 0)
        fail("to a path through a link: not the bytes written into memory");
    /* lstat looks at the link itself, where stat on the next line looks at the file. */
    if (lstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) fail("the link was replaced by the file");
    if (stat(path, &st) != 0 || (st.st_mode & 0777) != 0640) fail("the replaced file lost its permission bits");
    free(file.data);

    /* A failed write leaves the target as it was and no file beside it. */
    sink failing = {NULL, 0, 0, 0};
    /* Five rows are handed over before the stop, so the write has begun when it is cancelled. */
    row_state stopping = {c, 0, 0, 5, NULL};
    const quarl_source stop = source_of(&stopping);
    if ((s = quarl_writer_write_path(w, &p, &stop, path)) != QUARL_ERROR_CANCELLED)
        fail("a write stopped by its row callback: %s, not cancelled", quarl_status_name(s));
    file = load(path);
    if (file.size != memory.size || memcmp(file.data, memory.data, memory.size) != 0)
        fail("a cancelled write changed its target");
    free(file.data);
    DIR* dir = opendir(work);
    /* Looks for the mark ".quarl-" in the names of the work folder, which holds both the target
       and anything the writer might leave beside it. */
    for (struct dirent* e; dir != NULL && (e = readdir(dir)) != NULL;)
        if (strstr(e->d_name, ".quarl-") != NULL) fail("a temporary file was left behind: %s", e->d_name);
    if (dir != NULL) closedir(dir);

    /* A file without write permission is not replaced (root may write
     * anything: there the check is the system's). */
    if (geteuid() != 0) {
        chmod(path, 0440);
        if ((s = quarl_writer_write_path(w, &p, &from_buffer, path)) != QUARL_ERROR_IO)
            fail("a file without write permission: %s", quarl_status_name(s));
        /* Writing is allowed again so that a later run can save over the file. */
        chmod(path, 0640);
    }

    /* A write callback that fails is an input-output error, said once. */
    if ((s = quarl_writer_write_callbacks(w, &p, &from_buffer, &output, &failing)) != QUARL_ERROR_IO ||
        strstr(quarl_writer_message(w), "cannot write") == NULL)
        fail("a failing write callback: %s (%s)", quarl_status_name(s), quarl_writer_message(w));
    /* The same writer has succeeded before, so this shows that a failure clears the earlier
       summary. */
    if (quarl_writer_written(w, &(quarl_written){0}) == QUARL_OK) fail("a failed write still describes a file");
    /* Not a regular file, and a folder that does not exist. */
    if ((s = quarl_writer_write_path(w, &p, &from_buffer, work)) != QUARL_ERROR_IO)
        fail("a folder as the path: %s", quarl_status_name(s));
    snprintf(path, sizeof path, "%s/no-such-folder/x.img", work);
    if ((s = quarl_writer_write_path(w, &p, &from_buffer, path)) != QUARL_ERROR_IO)
        fail("a path in no folder: %s", quarl_status_name(s));

    /* The background under transparency, as --background. */
    const picture_case* rgba = &pictures[10];
    char in[1024], out[1024], expected_notes[4096], notes[4096];
    /* This file was written by check_matrix, so check_outputs has to run after it. */
    snprintf(in, sizeof in, "%s/%s.pam", work, rgba->name);
    snprintf(out, sizeof out, "%s/background.img", work);
    const option_case plain = {0, 0, 0};
    /* The quotes are needed: without them the shell would take the # as the start of a comment and
       drop the colour. */
    if (convert(in, out, &plain, "--background '#102030'", expected_notes, sizeof expected_notes) != 0)
        fail("the converter with --background failed: %s", expected_notes);
    quarl_writer* b = quarl_writer_new();
    /* The three values are the digits of #102030 given to the converter above, so both lay the
       picture over the same colour. */
    quarl_writer_set_background(b, 0x10, 0x20, 0x30);
    bytes composited = write_memory(b, rgba, &s);
    bytes expected = load(out);
    notes_of(b, notes, sizeof notes);
    if (s != QUARL_OK || composited.size != expected.size ||
        memcmp(composited.data, expected.data, expected.size) != 0 || strcmp(notes, expected_notes) != 0)
        fail("a background: not the converter's file and notes (%s)", notes);
    free(composited.data);
    free(expected.data);
    quarl_writer_free(b);

    free(calls.data);
    free(failing.data);
    free(buffer);
    free(packed);
    quarl_free(memory.data);
    quarl_writer_free(w);
}

/* ------------------------------------------------------------ XIMG */

/* The pixels of the IMG file `path` as RGB through the library's reader
 * that differ from the picture's colours, -1 when it cannot be read. */
static int wrong_colours(const char* path, const picture_case* c) {
    /* Compares with the palette, so it is only for indexed pictures. The result is a number of
       pixels: 0 means that all are right. */
    const quarl_picture p = describe(c);
    quarl_reader* r = quarl_reader_new();
    quarl_request request;
    memset(&request, 0, sizeof request);
    request.format = QUARL_FORMAT_RGB;
    unsigned char* rgb = malloc((size_t)W * H * 3);
    int wrong = -1;
    /* wrong leaves -1 only after both the open and the read succeeded, so an unreadable file is
       not mistaken for a correct one. */
    if (quarl_reader_open_path(r, path) == QUARL_OK &&
        quarl_reader_read(r, &request, rgb, (size_t)W * 3, (size_t)W * H * 3) == QUARL_OK) {
        wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                wrong += memcmp(rgb + ((size_t)y * W + (size_t)x) * 3, p.palette[c->pixel(x, y, 0)], 3) != 0;
    }
    free(rgb);
    quarl_reader_free(r);
    return wrong;
}

/* XIMG files of 1, 4 and 8 planes: the header's words, the palette in
 * 0..1000, the pixels as the library's reader and FFmpeg read them, and
 * the file converted to IMG again (true colour, or XIMG). */
static void check_ximg(void) {
    static const struct {
        int picture;
        int depth;
        int planes;
    } cases[] = {{1, 0, 1}, {3, 0, 4}, {4, 0, 8}, {3, 8, 8}, {1, 4, 4}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const picture_case* c = &pictures[cases[i].picture];
        const int planes = cases[i].planes;
        quarl_writer* w = quarl_writer_new();
        quarl_writer_set_palette_mode(w, QUARL_PALETTE_XIMG);
        quarl_writer_set_depth(w, cases[i].depth);
        quarl_status s;
        bytes b = write_memory(w, c, &s);
        char what[128];
        snprintf(what, sizeof what, "XIMG of %s at depth %d", c->name, cases[i].depth);
        /* 11 words and three for each of the 2^planes colours: 17, 59 and 779 words for 1, 4 and 8
           planes. */
        const unsigned words = 11 + 3 * (1u << planes);
        quarl_written written;
        /* A file shorter than its header is turned away here, because the checks below read words
           up to the last palette entry. */
        if (s != QUARL_OK || quarl_writer_written(w, &written) != QUARL_OK || !written.ximg ||
            written.bits_per_pixel != planes || b.size < 2 * words) {
            fail("%s: %s %s", what, quarl_status_name(s), quarl_writer_message(w));
            quarl_free(b.data);
            quarl_writer_free(w);
            continue;
        }
        /* A note tells of a change to the picture, and here each index is kept, so there has to be
           none. */
        if (quarl_writer_note_count(w) != 0) fail("%s: notes for pixels kept as they are", what);
        const quarl_picture p = describe(c);
        /* Words 1 to 8 in order. Word 2 counts words, not bytes, and the two 352s are the pixel
           size for a picture that gives none. */
        const unsigned expect[8] = {1, words, (unsigned)planes, 1, 352, 352, W, H};
        for (int k = 0; k < 8; ++k)
            if (word_at(b.data + 2 * k) != expect[k])
                fail("%s: header word %d is %u, not %u", what, k + 1, word_at(b.data + 2 * k), expect[k]);
        /* The mark is at bytes 16 to 19 and the colour model in the word after it, where 0 is RGB. */
        if (memcmp(b.data + 16, "XIMG", 4) != 0 || word_at(b.data + 20) != 0)
            fail("%s: no XIMG mark and RGB colour model at words 9 to 11", what);
        for (unsigned e = 0; e < (1u << planes); ++e)
            for (int k = 0; k < 3; ++k) {
                /* Entries beyond the picture's palette are black: ten colours in 4 planes leave
                   entries 10 to 15 at 0. */
                const unsigned level = e < (unsigned)p.palette_count ? p.palette[e][k] : 0;
                /* Scales 0..255 to 0..1000 and rounds to nearest: 40 gives 40127 / 255 = 157, 225
                   gives 882 and 255 gives exactly 1000. */
                const unsigned want = (level * 1000 + 127) / 255;
                /* The palette starts at byte 22 with three words an entry, so entry 9's green is
                   at 22 + 54 + 2 = 78. */
                if (word_at(b.data + 22 + 6 * e + 2 * k) != want)
                    fail("%s: palette entry %u channel %d is %u, not %u", what, e, k,
                         word_at(b.data + 22 + 6 * e + 2 * k), want);
            }
        /* Read back through the library: the file's palette, and the
         * picture's indices as the rows. */
        quarl_reader* r = quarl_reader_new();
        quarl_info info;
        if (quarl_reader_open_memory(r, b.data, b.size) != QUARL_OK || quarl_reader_info(r, &info) != QUARL_OK) {
            fail("%s: the reader does not open it: %s", what, quarl_reader_message(r));
        } else {
            if (info.variant != QUARL_VARIANT_XIMG || info.file_palette_count != (1 << planes) || info.width != W ||
                info.height != H)
                fail("%s: read as variant %d with %d palette entries, %d x %d", what, (int)info.variant,
                     (int)info.file_palette_count, (int)info.width, (int)info.height);
            /* The step to thousandths and back has to return each 8-bit value unchanged, so
               equality is asked for, not nearness. */
            for (int e = 0; e < p.palette_count && e < (1 << planes); ++e)
                if (memcmp(info.palette[e], p.palette[e], 3) != 0) fail("%s: palette entry %d read otherwise", what, e);
            unsigned char* indices = malloc((size_t)W * H);
            quarl_request request;
            memset(&request, 0, sizeof request);
            request.format = QUARL_FORMAT_INDEXED;
            if (quarl_reader_read(r, &request, indices, W, (size_t)W * H) != QUARL_OK) {
                fail("%s: the reader does not read its rows: %s", what, quarl_reader_message(r));
            } else {
                int wrong = 0;
                /* Indices are compared, not colours, so a writer that sorted the palette or merged
                   entries would be found even if the picture looked the same. */
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) wrong += indices[(size_t)y * W + (size_t)x] != c->pixel(x, y, 0);
                if (wrong != 0) fail("%s: the reader reads %d of %d indices otherwise", what, wrong, W * H);
            }
            free(indices);
        }
        /* The reader was opened on b.data, so it is released before those bytes are. */
        quarl_reader_free(r);
        char img[1024], again[1024], notes[4096];
        snprintf(img, sizeof img, "%s/ximg-%zu.img", work, i);
        save(img, b.data, b.size);
        for (int ximg = 0; ximg <= 1; ++ximg) {
            const option_case o = {0, 0, ximg};
            snprintf(again, sizeof again, "%s/ximg-%zu-again%s.img", work, i, ximg ? "-ximg" : "");
            /* Tells the failures apart in the message: -2 when the converter itself failed, -1
               when its result cannot be read, and above 0 the number of wrong pixels. */
            int wrong = -2;
            if (convert(img, again, &o, "", notes, sizeof notes) != 0 || (wrong = wrong_colours(again, c)) != 0)
                fail("%s converted to IMG%s: %d pixels in other colours (%s)", what, ximg ? " as XIMG" : "", wrong,
                     notes);
        }
        if (ffmpeg != NULL) {
            char rgb[1024], command[4096];
            snprintf(rgb, sizeof rgb, "%s/ximg-%zu.rgb", work, i);
            /* Raw rgb24 output has no header, so the file must be exactly W * H * 3 bytes and
               pixel x, y starts at (y * W + x) * 3. */
            snprintf(command, sizeof command, "'%s' -loglevel error -y -i '%s' -f rawvideo -pix_fmt rgb24 '%s'", ffmpeg,
                     img, rgb);
            /* A failed command gives an empty result, which the size test below reports along with
               output of the wrong length. */
            bytes decoded = system(command) == 0 ? load(rgb) : (bytes){NULL, 0};
            if (decoded.size != (size_t)W * H * 3) {
                fail("%s: FFmpeg does not read it", what);
            } else {
                int wrong = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const unsigned char* px = decoded.data + ((size_t)y * W + (size_t)x) * 3;
                        const unsigned index = c->pixel(x, y, 0);
                        wrong += memcmp(px, p.palette[index], 3) != 0;
                    }
                if (wrong != 0) fail("%s: FFmpeg reads %d of %d pixels in other colours", what, wrong, W * H);
            }
            free(decoded.data);
        }
        quarl_free(b.data);
        quarl_writer_free(w);
    }
    /* A palette a plain header holds stays plain. */
    quarl_writer* w = quarl_writer_new();
    quarl_writer_set_palette_mode(w, QUARL_PALETTE_XIMG);
    quarl_status s;
    for (int k = 0; k < PICTURES; ++k) {
        /* Only the indexed pictures 1, 3 and 4 need the longer header. Black and white, the padded
           eight-word colours and the greys are held by a plain one, and so is each picture without
           a palette. */
        const int plain = k == 0 || k == 2 || k == 5 || pictures[k].format != QUARL_FORMAT_INDEXED;
        bytes b = write_memory(w, &pictures[k], &s);
        /* Both sides are 0 or 1, so equality is the failure: the mark is there although plain was
           expected, or missing although it was not. The size is tested first because the mark ends
           at byte 20. */
        if (s != QUARL_OK || (b.size >= 20 && memcmp(b.data + 16, "XIMG", 4) == 0) == plain)
            fail("%s with XIMG asked for: %s", pictures[k].name, plain ? "not plain" : "not XIMG");
        quarl_free(b.data);
    }
    quarl_writer_free(w);
}

/* ------------------------------------------------------------ errors */

static int stop_at_progress(void* user, int percent) {
    (void)percent;
    /* user points to the caller's counter. The first report lets the write go on and the second
       stops it, so the cancel comes in the middle of the work. */
    return ++*(int*)user >= 2;
}

static void check_errors(void) {
    /* One writer goes through nearly all of these failures, which also shows that a refused or
       cancelled write does not spoil the next one. */
    quarl_writer* w = quarl_writer_new();
    const picture_case* c = &pictures[3];
    row_state rows = {c, 0, 0, -1, NULL};
    quarl_source source = source_of(&rows);
    void* data = NULL;
    size_t size = 0;
    quarl_picture p = describe(c);
    quarl_status s;

    /* Arguments, each refused before anything is asked of the rows. */
    static const struct {
        const char* what;
        /* format is a plain int so that the table can hold 9, which is no format of the library. */
        int width, height, palette_count, format;
        uint32_t pixel_width;
        quarl_status status;
    } pictures_refused[] = {
        {"no pixels", 0, H, 10, QUARL_FORMAT_INDEXED, 0, QUARL_ERROR_ARGUMENT},
        {"a negative height", W, -1, 10, QUARL_FORMAT_INDEXED, 0, QUARL_ERROR_ARGUMENT},
        {"wider than a header holds", 65536, 1, 10, QUARL_FORMAT_INDEXED, 0, QUARL_ERROR_UNSUPPORTED},
        {"an empty palette", W, H, 0, QUARL_FORMAT_INDEXED, 0, QUARL_ERROR_ARGUMENT},
        {"257 palette entries", W, H, 257, QUARL_FORMAT_INDEXED, 0, QUARL_ERROR_ARGUMENT},
        {"an unknown format", W, H, 10, 9, 0, QUARL_ERROR_ARGUMENT},
        {"a pixel size over 65535", W, H, 10, QUARL_FORMAT_INDEXED, 65536, QUARL_ERROR_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof pictures_refused / sizeof pictures_refused[0]; ++i) {
        /* Each case starts from a fresh copy of the good picture, so only the fields listed in the
           table differ. */
        quarl_picture bad = p;
        bad.width = pictures_refused[i].width;
        bad.height = pictures_refused[i].height;
        bad.palette_count = pictures_refused[i].palette_count;
        bad.format = (quarl_pixel_format)pictures_refused[i].format;
        bad.pixel_width = pictures_refused[i].pixel_width;
        rows.calls = 0;
        s = quarl_writer_write_memory(w, &bad, &source, &data, &size);
        /* Besides the status, a refusal has to come before the first row is asked for, leave data
           at NULL and give a message. */
        if (s != pictures_refused[i].status || rows.calls != 0 || data != NULL || *quarl_writer_message(w) == '\0')
            fail("%s: %s (%s), %d rows asked for", pictures_refused[i].what, quarl_status_name(s),
                 quarl_writer_message(w), rows.calls);
    }
    if (quarl_writer_write_memory(w, NULL, &source, &data, &size) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_write_memory(w, &p, NULL, &data, &size) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_write_memory(w, &p, &source, NULL, &size) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_write_callbacks(w, &p, &source, NULL, NULL) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_write_path(w, &p, &source, NULL) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_write_memory(NULL, &p, &source, &data, &size) != QUARL_ERROR_ARGUMENT)
        fail("null arguments are not all refused");
    quarl_source short_buffer;
    memset(&short_buffer, 0, sizeof short_buffer);
    /* The buffer is left unfilled on purpose: it has room for two rows of 23, so the write has to
       be refused from the sizes before a pixel is looked at. */
    unsigned char few[W * 2];
    short_buffer.pixels = few;
    short_buffer.stride = W;
    short_buffer.size = sizeof few;
    if (quarl_writer_write_memory(w, &p, &short_buffer, &data, &size) != QUARL_ERROR_ARGUMENT)
        fail("a buffer of two rows for %d", H);
    /* One byte less than the 37 a row needs, so the rows would overlap. */
    short_buffer.stride = W - 1;
    if (quarl_writer_write_memory(w, &p, &short_buffer, &data, &size) != QUARL_ERROR_ARGUMENT)
        fail("a stride shorter than a row");
    if (quarl_writer_set_depth(w, 2) != QUARL_ERROR_ARGUMENT || quarl_writer_set_depth(w, 16) != QUARL_ERROR_ARGUMENT ||
        quarl_writer_set_palette_mode(w, (quarl_palette_mode)2) != QUARL_ERROR_ARGUMENT)
        fail("a depth of 2 or 16, or palette mode 2, was taken");

    /* An index past the palette, in a row the callback hands over. */
    quarl_picture fewer = p;
    /* The pixels still run up to index 9. In row 0 the first one past four entries is at x = 16,
       where 16 / 4 = 4, and only the row's contents show it. */
    fewer.palette_count = 4;
    if ((s = quarl_writer_write_memory(w, &fewer, &source, &data, &size)) != QUARL_ERROR_ARGUMENT ||
        strstr(quarl_writer_message(w), "past the palette") == NULL || data != NULL)
        fail("an index past the palette: %s (%s)", quarl_status_name(s), quarl_writer_message(w));

    /* Cancels: the row callback says stop, quarl_writer_cancel from it, the
     * progress callback says stop. */
    rows.stop_after = 3;
    if ((s = quarl_writer_write_memory(w, &p, &source, &data, &size)) != QUARL_ERROR_CANCELLED || data != NULL)
        fail("a row callback that says stop: %s", quarl_status_name(s));
    /* Counting starts again, so that three rows are answered before this way of cancelling is
       tried. */
    rows.calls = 0;
    rows.cancel = w;
    if ((s = quarl_writer_write_memory(w, &p, &source, &data, &size)) != QUARL_ERROR_CANCELLED || data != NULL)
        fail("quarl_writer_cancel during a write: %s", quarl_status_name(s));
    /* Both fields go back to normal, so the next write shows that a cancel holds only for the
       write it interrupted. */
    rows.stop_after = -1;
    rows.cancel = NULL;
    if ((s = quarl_writer_write_memory(w, &p, &source, &data, &size)) != QUARL_OK)
        fail("a write after a cancel: %s (%s)", quarl_status_name(s), quarl_writer_message(w));
    quarl_free(data);
    const picture_case* tall = &pictures[8]; /* true colour: one export, progress at every row */
    quarl_picture rgb = describe(tall);
    row_state rgb_rows = {tall, 0, 0, -1, NULL};
    quarl_source rgb_source = source_of(&rgb_rows);
    int calls = 0;
    quarl_writer_set_progress(w, stop_at_progress, &calls);
    if ((s = quarl_writer_write_memory(w, &rgb, &rgb_source, &data, &size)) != QUARL_ERROR_CANCELLED || data != NULL)
        fail("a progress callback that says stop: %s", quarl_status_name(s));
    /* Taken off again, because the counter is already past its limit and would stop the writes
       that follow. */
    quarl_writer_set_progress(w, NULL, NULL);

    /* A filter that is not there. */
    quarl_writer* lost = quarl_writer_new();
    quarl_writer_set_filter(lost, "/nonexistent/QUARL.flt");
    if ((s = quarl_writer_write_memory(lost, &p, &source, &data, &size)) != QUARL_ERROR_FILTER)
        fail("a missing filter: %s", quarl_status_name(s));
    quarl_writer_free(lost);

    /* The header's pixel size, as given. */
    p.pixel_width = 169;
    p.pixel_height = 372;
    /* Words 5 and 6 are at bytes 8 and 10, so at least 12 bytes are needed before they are read. */
    if (quarl_writer_write_memory(w, &p, &source, &data, &size) != QUARL_OK || size < 12 ||
        word_at((unsigned char*)data + 8) != 169 || word_at((unsigned char*)data + 10) != 372)
        fail("the pixel size 169 x 372 is not in header words 5 and 6");
    quarl_free(data);
    quarl_writer_free(w);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: writer_test QUARL WORKDIR [FFMPEG]\n");
        return 2;
    }
    quarl_program = argv[1];
    work = argv[2];
    /* A path that was given but cannot be run counts as no FFmpeg, so the run goes on without that
       check instead of failing. */
    ffmpeg = argc > 3 && access(argv[3], X_OK) == 0 ? argv[3] : NULL;
    if (ffmpeg == NULL) printf("FFmpeg not found: XIMG files are checked by their bytes only\n");
    /* This has to be first, because it writes the input pictures that check_outputs hands to the
       converter again. */
    check_matrix();
    check_outputs();
    check_ximg();
    check_errors();
    if (failures != 0) {
        printf("%d failures\n", failures);
        return 1;
    }
    printf("all passed\n");
    return 0;
}
