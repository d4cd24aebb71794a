// The gdk-pixbuf loader's incremental path (begin_load, load_increment,
// stop_load), as GdkPixbufLoader drives it for image viewers: arbitrary
// bytes as an IMG file, fed in increments of varying sizes, at the size a
// viewer or a thumbnailer asks for. The loader's own code is compiled in
// (tools/gdk-pixbuf); it loads QUARL.flt from beside this program.
//
// The last bytes of the input choose the run: a mode byte (bits 0-1: the
// file's own size, a thumbnail's box, a small size of its own, or the
// size alone), a word that picks the increments, and for a size of its
// own two words.
//
// Fails when a call fails without an error or succeeds with one, on an
// error of more than one line, on a load that succeeds without announcing
// exactly one picture of the size asked for with every row updated, on a
// failed load that announced a picture, and when a load at the size it is
// told (of at most 2^22 pixels) disagrees with the whole load of the same
// bytes from a file: whether either gives a picture, and, where that size is
// the file's own (square pixels), its pixels.
// libFuzzer's memory limits catch a load that takes memory for rows the
// file does not hold.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_params.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_gdk_pixbuf: %s\n", what.c_str());
    std::abort();
}

const GdkPixbufModule& Module() {
    static const GdkPixbufModule module = [] {
        GdkPixbufModule m{};
        fill_vtable(&m);
        return m;
    }();
    return module;
}

enum class Size { Own, Thumbnail, Chosen, None };

struct Load {
    Size Kind = Size::Own;
    int Box = 0;    // Thumbnail: the longer side
    int Width = 0;  // Chosen
    int Height = 0;
    int AskedWidth = -1;  // what the size callback was told
    int AskedHeight = -1;
    int WantedWidth = -1;  // what it answered
    int WantedHeight = -1;
    int Prepared = 0;
    int64_t UpdatedRows = 0;
    GdkPixbuf* Pixbuf = nullptr;
};

void OnSize(gint* width, gint* height, gpointer data) {
    auto* load = static_cast<Load*>(data);
    load->AskedWidth = *width;
    load->AskedHeight = *height;
    switch (load->Kind) {
    case Size::Own: break;
    case Size::Thumbnail:
        // As gdk-pixbuf's thumbnailer does: the longer side to the box,
        // proportions kept, never enlarged.
        if (*width > load->Box || *height > load->Box) {
            if (*width >= *height) {
                *height = std::max(1, int(int64_t(*height) * load->Box / *width));
                *width = load->Box;
            } else {
                *width = std::max(1, int(int64_t(*width) * load->Box / *height));
                *height = load->Box;
            }
        }
        break;
    case Size::Chosen:
        *width = load->Width;
        *height = load->Height;
        break;
    case Size::None: *width = *height = 0; break;
    }
    load->WantedWidth = *width;
    load->WantedHeight = *height;
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    auto* load = static_cast<Load*>(data);
    if (load->Prepared++ == 0) load->Pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* load = static_cast<Load*>(data);
    if (pixbuf != load->Pixbuf || x < 0 || y < 0 || width < 0 || height < 0 ||
        x + width > gdk_pixbuf_get_width(pixbuf) || y + height > gdk_pixbuf_get_height(pixbuf))
        Fail("an update outside the prepared picture");
    load->UpdatedRows += height;
}

// The error a call that failed set; a call that succeeded sets none.
std::string TakeError(bool ok, GError*& error, const char* call) {
    if (ok && error != nullptr) Fail(std::string(call) + " succeeded with an error: " + error->message);
    if (!ok && error == nullptr) Fail(std::string(call) + " failed without an error");
    std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    if (message.find('\n') != std::string::npos) Fail("an error of more than one line: " + message);
    return message;
}

std::vector<uint8_t> PixelsOf(GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), p + size_t(y) * size_t(stride), p + size_t(y) * size_t(stride) + size_t(w) * 3);
    return out;
}

// The same bytes as a whole load from a file.
GdkPixbuf* LoadWhole(const uint8_t* data, size_t size, std::string& message) {
    const int fd = memfd_create("fuzz-img", 0);
    if (fd < 0) Fail("cannot make a memory file");
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write the memory file");
        done += size_t(n);
    }
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) Fail("cannot open the memory file");
    std::rewind(f);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = Module().load(f, &error);
    std::fclose(f);
    message = TakeError(pixbuf != nullptr, error, "load");
    return pixbuf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl::fuzz::TailReader tail(data, size);
    const uint8_t mode = tail.Byte();
    const uint16_t increments = tail.Word();
    Load load;
    load.Kind = Size(mode & 3);
    load.Box = 16 + (mode >> 2) * 4;  // 16 to 268
    if (load.Kind == Size::Chosen) {
        load.Width = 1 + tail.Word() % 600;
        load.Height = 1 + tail.Word() % 600;
    }
    const uint8_t* file = tail.Data();
    const size_t fileSize = tail.Remaining();

    const GdkPixbufModule& m = Module();
    GError* error = nullptr;
    gpointer context = m.begin_load(OnSize, OnPrepared, OnUpdated, &load, &error);
    TakeError(context != nullptr, error, "begin_load");
    // Increments of 1 to 2^(increments & 15) bytes, from a small generator.
    const uint32_t limit = uint32_t(1) << (increments & 15);
    uint32_t state = uint32_t(increments) * 2654435761u + 1;
    bool ok = true;
    for (size_t at = 0; at < fileSize && ok;) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(fileSize - at, 1 + (state >> 8) % limit);
        ok = m.load_increment(context, file + at, guint(n), &error) != FALSE;
        TakeError(ok, error, "load_increment");
        at += n;
    }
    // GdkPixbufLoader stops every load, without asking for an error after
    // a refused increment.
    const bool stopped = m.stop_load(context, ok ? &error : nullptr) != FALSE;
    if (ok) TakeError(stopped, error, "stop_load");
    const bool loaded = ok && stopped;

    if (loaded) {
        if (load.Prepared != 1 || load.Pixbuf == nullptr) Fail("a load that succeeded without one picture");
        const int w = gdk_pixbuf_get_width(load.Pixbuf);
        const int h = gdk_pixbuf_get_height(load.Pixbuf);
        if (w != load.WantedWidth || h != load.WantedHeight) Fail("a picture of another size than asked for");
        if (load.UpdatedRows != h) Fail("a picture whose rows were not all updated");
        if (gdk_pixbuf_get_n_channels(load.Pixbuf) != 3 || gdk_pixbuf_get_has_alpha(load.Pixbuf))
            Fail("a picture that is not RGB");
    } else if (load.Prepared != 0) {
        Fail("a failed load announced a picture");
    }
    // Against the whole load, for pictures small enough that two of them
    // stay well inside the memory limit.
    if (load.Kind == Size::Own && int64_t(load.AskedWidth) * load.AskedHeight <= (int64_t(1) << 22)) {
        std::string message;
        GdkPixbuf* whole = LoadWhole(file, fileSize, message);
        if ((whole != nullptr) != loaded)
            Fail(std::string("the whole load ") + (whole != nullptr ? "succeeded" : "failed: " + message) +
                 ", the incremental one did not");
        // (An incremental load is told the size at the picture's real
        // proportions, which for pixels that are not square is another
        // size than the whole load's.)
        if (whole != nullptr && gdk_pixbuf_get_width(whole) == load.AskedWidth &&
            gdk_pixbuf_get_height(whole) == load.AskedHeight && PixelsOf(whole) != PixelsOf(load.Pixbuf))
            Fail("the whole and the incremental load give other pixels");
        if (whole != nullptr) g_object_unref(whole);
    }
    if (load.Pixbuf != nullptr) g_object_unref(load.Pixbuf);
    return 0;
}
