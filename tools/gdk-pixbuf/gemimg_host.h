// The loader's side of the filter: it finds QUARL.flt, loads it once, and
// drives it only through FilterEntry and a record of its own, reading the
// file from an open FILE or from the bytes an incremental load collected.
// Pixels go into, and come out of, GdkPixbufs (8-bit RGB).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// The module interface: GDK_PIXBUF_ENABLE_BACKEND is set for the loader's code.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "abi/fltclipdata.h"
#include "host/image.h"

namespace gemimg {

// The loaded filter, or why it could not be loaded.
struct FilterLibrary {
    FilterEntryFn Entry = nullptr;
    std::string Path;
    std::string Error;  // one line, when Entry is null
};

// Where the filter is looked for, in order: the file QUARL_FILTER names
// (and nothing else when it is set); QUARL.flt beside the loader (the build
// tree); the installed filter, at the path relative to the loader that the
// build compiled in.
std::vector<std::string> FilterCandidates();
// Loaded on first use and kept for the life of the process.
const FilterLibrary& Filter();

// The file as the filter's ReadProc and SeekProc see it.
struct Source {
    std::FILE* File = nullptr;       // read from here, or
    std::span<const uint8_t> Bytes;  // from here
    uint64_t Position = 0;           // in Bytes
    uint64_t Size = 0;
    int64_t EmptyReads = 0;  // reads that found nothing: the file is cut short
};
Source FileSource(std::FILE* file);
Source MemorySource(std::span<const uint8_t> bytes);

// What the filter's open reports.
struct Description {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    std::vector<PaletteEntry> Palette;  // empty for 24 bits per pixel
};

// Opens the file through the filter and describes it. With `complete`, a
// file that ends inside its header is refused as cut short; bytes an
// incremental load has not seen yet are no such fault.
bool Describe(Source& source, bool complete, Description& description, GError** error);

// An incremental load's hooks: the pixbuf is announced before the first
// row, and each row once it is in place.
struct LoadHooks {
    GdkPixbufModulePreparedFunc Prepared = nullptr;
    GdkPixbufModuleUpdatedFunc Updated = nullptr;
    gpointer UserData = nullptr;
};

// The most pixels a load at the file's own size takes: 2^28, a page of
// 16384 x 16384, 768 MiB of RGB. Larger pictures load at a smaller size
// only (gdk_pixbuf_new_from_file_at_scale, thumbnails).
constexpr int64_t MaxWholePixels = int64_t(1) << 28;

// The whole picture at (width, height): the file's own size takes every
// row as it is (up to MaxWholePixels); any other size takes the filter's
// resampled rows (nearest neighbour, as the converter's --size). The rows
// take memory as they come, so a file that ends early never costs the
// picture its header claims; the import stops at the first row after the
// file ran out. Only a complete picture is handed over: `hooks` hear of it
// (prepared, then one update for all its rows) once every row is in. Null
// with `error` set on failure.
GdkPixbuf* Import(Source& source, int32_t width, int32_t height, const LoadHooks* hooks, GError** error);

// Writes the pixbuf as a 24-bit IMG file through `save`, the converter's
// choice for true-colour pictures; an alpha channel is dropped, as the
// converter drops it.
bool Export(GdkPixbuf* pixbuf, GdkPixbufSaveFunc save, gpointer userData, GError** error);

// Rows are resampled as the reference host resamples them
// (quarl::ScaleRowNearest, host/image.h), so loads at a size match
// `quarl convert --size`.
using quarl::ScaleRowNearest;

}  // namespace gemimg
