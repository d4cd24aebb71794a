/* What the C tests of libquarl share: failures counted and printed, and
 * whole files read and written. Each test is one translation unit. */
#ifndef QUARL_TESTS_C_SUPPORT_H
#define QUARL_TESTS_C_SUPPORT_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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

typedef struct bytes {
    unsigned char* data;
    size_t size;
} bytes;

/* The file's bytes, or none (data NULL) when it cannot be opened. */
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

#endif
