/* Times one gdk-pixbuf load of a file, as a program that opens it does,
 * and prints the milliseconds (the median when RUNS > 1):
 *
 *   gdk_pixbuf_load FILE RUNS whole|incremental|thumbnail|fill
 *
 * whole: gdk_pixbuf_new_from_file; incremental: a GdkPixbufLoader fed the
 * file in 64 KiB writes, as image viewers read files; thumbnail:
 * gdk_pixbuf_new_from_file_at_scale to 256 x 256, proportions kept. The
 * loaders are those GDK_PIXBUF_MODULE_FILE names. The first load of a
 * process includes loading the loader module. fill: no load, the floor
 * of every load at full size: a new RGB pixbuf of the picture's size
 * (read from its header before the clock starts) filled with one memset,
 * the page faults of its fresh memory. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int fill_width, fill_height;

static GdkPixbuf* load(const char* path, const char* mode, const gchar* data, gsize size, GError** error) {
    if (strcmp(mode, "whole") == 0) return gdk_pixbuf_new_from_file(path, error);
    if (strcmp(mode, "fill") == 0) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, fill_width, fill_height);
        if (pixbuf != NULL)
            memset(gdk_pixbuf_get_pixels(pixbuf), 0xFF, (size_t)gdk_pixbuf_get_rowstride(pixbuf) * (size_t)fill_height);
        return pixbuf;
    }
    if (strcmp(mode, "thumbnail") == 0) return gdk_pixbuf_new_from_file_at_scale(path, 256, 256, TRUE, error);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gboolean ok = TRUE;
    for (gsize at = 0; at < size && ok; at += 65536)
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)data + at, MIN(65536, size - at), error);
    ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
    if (pixbuf != NULL) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

int main(int argc, char** argv) {
    if (argc != 4 || atoi(argv[2]) < 1 ||
        (strcmp(argv[3], "whole") != 0 && strcmp(argv[3], "incremental") != 0 && strcmp(argv[3], "thumbnail") != 0 &&
         strcmp(argv[3], "fill") != 0)) {
        fprintf(stderr, "usage: %s FILE RUNS whole|incremental|thumbnail|fill\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int runs = atoi(argv[2]);
    gchar* data = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (strcmp(argv[3], "incremental") == 0 && !g_file_get_contents(path, &data, &size, &error)) {
        fprintf(stderr, "%s: %s\n", path, error->message);
        return 1;
    }
    if (strcmp(argv[3], "fill") == 0 && gdk_pixbuf_get_file_info(path, &fill_width, &fill_height) == NULL) {
        fprintf(stderr, "%s: not a picture gdk-pixbuf knows\n", path);
        return 1;
    }
    double* times = malloc(sizeof *times * (size_t)runs);
    for (int i = 0; i < runs; ++i) {
        const double start = now_ms();
        GdkPixbuf* pixbuf = load(path, argv[3], data, size, &error);
        times[i] = now_ms() - start;
        if (pixbuf == NULL) {
            fprintf(stderr, "%s: %s\n", path, error != NULL ? error->message : "no picture");
            return 1;
        }
        g_object_unref(pixbuf);
    }
    qsort(times, (size_t)runs, sizeof *times, by_value);
    printf("%.3f\n", times[runs / 2]);
    free(times);
    g_free(data);
    return 0;
}
