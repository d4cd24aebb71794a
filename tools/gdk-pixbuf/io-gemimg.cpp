// The gdk-pixbuf loader module for GEM IMG files: GTK image viewers and
// gdk-pixbuf-thumbnailer open IMG pictures through QUARL.flt.
//
// A whole load reads the file through the filter straight from the FILE
// gdk-pixbuf opened. An incremental load (a GdkPixbufLoader, as
// gdk_pixbuf_new_from_file_at_scale uses) collects the bytes, asks for the
// size as soon as the header is in, and decodes at close: at the file's own
// size every row as it is, at any other size the filter's resampled rows,
// so a thumbnail never needs the whole page in memory. The picture is
// announced (prepared, updated) once it is complete: a file that is cut
// short or damaged ends the load with an error and no picture, as a whole
// load does, rather than with a page whose rows after the cut are not the
// file's.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "tools/gdk-pixbuf/gemimg_host.h"

namespace {

using namespace gemimg;

// A nine-word header is complete after 18 bytes, an eight-word one after 16.
constexpr size_t HeaderBytes = 18;

struct LoadContext {
    GdkPixbufModuleSizeFunc SizeFunc = nullptr;
    LoadHooks Hooks;
    std::vector<uint8_t> Bytes;
    bool Described = false;
    bool SizeOnly = false;  // the caller set a size of 0: it wanted the size alone
    int32_t Width = 0;      // the size asked for
    int32_t Height = 0;
};

GdkPixbuf* Load(FILE* file, GError** error) {
    Source source = FileSource(file);
    return Import(source, 0, 0, nullptr, error);
}

// Describes the picture from the bytes so far and asks the caller for the
// size it wants.
bool Prepare(LoadContext& c, bool complete, GError** error) {
    Source source = MemorySource(c.Bytes);
    Description d;
    if (!Describe(source, complete, d, error)) return false;
    c.Described = true;
    int width = d.Width;
    int height = d.Height;
    if (c.SizeFunc != nullptr) c.SizeFunc(&width, &height, c.Hooks.UserData);
    c.SizeOnly = width <= 0 || height <= 0;
    c.Width = width;
    c.Height = height;
    return true;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* c = new (std::nothrow) LoadContext;
    if (c == nullptr) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    c->SizeFunc = sizeFunc;
    c->Hooks = LoadHooks{preparedFunc, updatedFunc, userData};
    return c;
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
    auto& c = *static_cast<LoadContext*>(context);
    if (c.SizeOnly) return TRUE;
    try {
        c.Bytes.insert(c.Bytes.end(), buffer, buffer + size);
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "not enough memory to hold the file");
        return FALSE;
    }
    if (!c.Described && c.Bytes.size() >= HeaderBytes) return Prepare(c, false, error);
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
    std::unique_ptr<LoadContext> c(static_cast<LoadContext*>(context));
    if (!c->Described && !Prepare(*c, true, error)) return FALSE;
    if (c->SizeOnly) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the size asked for holds no pixels: nothing was loaded");
        return FALSE;
    }
    Source source = MemorySource(c->Bytes);
    GdkPixbuf* pixbuf = Import(source, c->Width, c->Height, &c->Hooks, error);
    if (pixbuf == nullptr) return FALSE;
    g_object_unref(pixbuf);  // the loader took its own reference when it was prepared
    return TRUE;
}

gboolean SaveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf, gchar** keys,
                        gchar** /*values*/, GError** error) {
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key)
        g_warning("Unrecognized parameter (%s) passed to the GEM IMG saver.", *key);
    return Export(pixbuf, saveFunc, userData, error);
}

// The header words as bytes: version 1, header length 8 or 9, and a plane
// count the filter reads (1 to 8, or 24). Disk images that share the .img
// extension do not start like that. A zero byte cannot stand in a prefix
// string: the mask's 'z' asks for it.
GdkPixbufModulePattern* Signature() {
    static const char lengths[] = {8, 9};
    static const char planeCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 24};
    constexpr size_t Count = sizeof lengths * sizeof planeCounts;
    static char prefixes[Count][7];
    static char mask[] = "z z z ";
    static GdkPixbufModulePattern patterns[Count + 1];
    static std::once_flag once;
    std::call_once(once, [] {
        size_t n = 0;
        for (char length : lengths) {
            for (char planes : planeCounts) {
                char* prefix = prefixes[n];
                const char bytes[7] = {' ', 1, ' ', length, ' ', planes, 0};
                std::memcpy(prefix, bytes, sizeof bytes);
                patterns[n++] = GdkPixbufModulePattern{prefix, mask, 80};
            }
        }
        patterns[n] = GdkPixbufModulePattern{nullptr, nullptr, 0};
    });
    return patterns;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = Load;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
    module->save_to_callback = SaveToCallback;
}

void fill_info(GdkPixbufFormat* info) {
    static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-gem"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("img"), nullptr};
    info->name = const_cast<gchar*>("gemimg");
    info->signature = Signature();
    info->domain = const_cast<gchar*>("quarl");
    info->description = const_cast<gchar*>("GEM IMG bitmap");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE;
    info->license = const_cast<gchar*>("Other");
}

}  // extern "C"
