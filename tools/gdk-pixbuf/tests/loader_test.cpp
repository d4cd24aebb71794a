// The built loader module, driven the way gdk-pixbuf drives it: whole loads
// from a FILE, incremental loads in chunks of any size with the size asked
// for through the size callback, saves. Every input of the fuzz corpus, cut
// at many lengths, must give either a picture or an error of one line, and
// never crash (the sanitizer build runs this too); so must the same inputs
// with any header byte rewritten.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Module {
    GdkPixbufModule Vtable{};
    GdkPixbufFormat Info{};
};

const Module& Loader() {
    static const Module module = [] {
        Module m;
        void* handle = dlopen(QUARL_LOADER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << QUARL_LOADER_MODULE << ": " << dlerror();
            return m;
        }
        auto fillVtable = reinterpret_cast<GdkPixbufModuleFillVtableFunc>(dlsym(handle, "fill_vtable"));
        auto fillInfo = reinterpret_cast<GdkPixbufModuleFillInfoFunc>(dlsym(handle, "fill_info"));
        if (fillVtable == nullptr || fillInfo == nullptr) {
            ADD_FAILURE() << "the module lacks fill_vtable or fill_info";
            return m;
        }
        fillVtable(&m.Vtable);
        fillInfo(&m.Info);
        return m;
    }();
    return module;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

fs::path Source(const char* relative) { return fs::path(QUARL_SOURCE_DIR) / relative; }

// Words 7 and 8 of a header: the size a file claims.
int64_t ClaimedPixels(const Bytes& file) {
    if (file.size() < 16) return 0;
    return int64_t(file[12] << 8 | file[13]) * int64_t(file[14] << 8 | file[15]);
}

// What a load gave: a picture or an error.
struct Result {
    GdkPixbuf* Pixbuf = nullptr;
    std::string Error;
    int PreparedCalls = 0;
    int64_t UpdatedRows = 0;
    int AskedWidth = -1;  // what the size callback was told
    int AskedHeight = -1;

    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() {
        if (Pixbuf != nullptr) g_object_unref(Pixbuf);
    }
};

void TakeError(Result& result, GError* error) {
    if (result.Error.empty()) result.Error = error != nullptr ? error->message : "(failed without an error)";
    g_clear_error(&error);
}

// Exactly one of the two, and an error is a line of its own.
void ExpectOneOutcome(const Result& result, const std::string& what) {
    EXPECT_NE(result.Pixbuf == nullptr, result.Error.empty()) << what << ": " << result.Error;
    EXPECT_EQ(result.Error.find('\n'), std::string::npos) << what << ": " << result.Error;
}

void LoadWhole(const Bytes& file, Result& result) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    if (!file.empty()) {
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    }
    std::rewind(f);
    GError* error = nullptr;
    result.Pixbuf = Loader().Vtable.load(f, &error);
    std::fclose(f);
    if (result.Pixbuf == nullptr)
        TakeError(result, error);
    else
        g_clear_error(&error);
}

// The size callback's answer: the size it is told becomes this.
using ChooseSize = std::function<void(int& width, int& height)>;

struct Incremental {
    Result* Out;
    ChooseSize Choose;
    GdkPixbuf* Prepared = nullptr;
};

void OnSize(gint* width, gint* height, gpointer data) {
    auto* load = static_cast<Incremental*>(data);
    load->Out->AskedWidth = *width;
    load->Out->AskedHeight = *height;
    if (load->Choose) load->Choose(*width, *height);
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    auto* load = static_cast<Incremental*>(data);
    ++load->Out->PreparedCalls;
    if (load->Prepared == nullptr) load->Prepared = GDK_PIXBUF(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf*, int, int, int, int height, gpointer data) {
    static_cast<Incremental*>(data)->Out->UpdatedRows += height;
}

// As GdkPixbufLoader does it: begin, the bytes in chunks until one is
// refused, and always the stop that ends the load.
void LoadIncrementally(const Bytes& file, size_t chunk, const ChooseSize& choose, Result& result) {
    const GdkPixbufModule& m = Loader().Vtable;
    Incremental load{&result, choose};
    GError* error = nullptr;
    gpointer context = m.begin_load(OnSize, OnPrepared, OnUpdated, &load, &error);
    ASSERT_NE(context, nullptr);
    bool ok = true;
    for (size_t at = 0; at < file.size() && ok; at += chunk) {
        const size_t n = std::min(chunk, file.size() - at);
        ok = m.load_increment(context, file.data() + at, guint(n), &error) != FALSE;
        if (!ok) TakeError(result, error);
    }
    const bool stopped = m.stop_load(context, ok ? &error : nullptr) != FALSE;
    if (ok && !stopped) TakeError(result, error);
    ok = ok && stopped;
    if (ok && load.Prepared == nullptr) result.Error = "(a load without a picture)";
    if (ok) std::swap(result.Pixbuf, load.Prepared);
    if (load.Prepared != nullptr) g_object_unref(load.Prepared);
}

// The pixbuf's pixels, row by row without the padding.
Bytes PixelsOf(GdkPixbuf* pixbuf) {
    Bytes out;
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.insert(out.end(), p + size_t(y) * stride + x * n, p + size_t(y) * stride + x * n + 3);
    return out;
}

const std::vector<fs::path>& Samples() {
    static const std::vector<fs::path> samples = FilesIn(Source("samples"));
    return samples;
}

TEST(LoaderModule, DescribesTheFormatAndOffersEveryEntryPoint) {
    const Module& m = Loader();
    ASSERT_NE(m.Info.name, nullptr);
    EXPECT_STREQ(m.Info.name, "gemimg");
    EXPECT_STREQ(m.Info.mime_types[0], "image/x-gem");
    EXPECT_STREQ(m.Info.extensions[0], "img");
    EXPECT_TRUE(m.Info.flags & GDK_PIXBUF_FORMAT_WRITABLE);
    EXPECT_NE(m.Vtable.load, nullptr);
    EXPECT_NE(m.Vtable.begin_load, nullptr);
    EXPECT_NE(m.Vtable.load_increment, nullptr);
    EXPECT_NE(m.Vtable.stop_load, nullptr);
    EXPECT_NE(m.Vtable.save_to_callback, nullptr);
}

// Whole and incremental loads agree for every sample, whatever the chunks.
TEST(LoaderModule, SamplesLoadTheSameWholeAndIncrementally) {
    ASSERT_FALSE(Samples().empty());
    for (const fs::path& path : Samples()) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = ReadFile(path);
        Result whole;
        LoadWhole(file, whole);
        ASSERT_NE(whole.Pixbuf, nullptr) << whole.Error;
        const Bytes expected = PixelsOf(whole.Pixbuf);
        for (size_t chunk : {size_t(1), size_t(7), size_t(17), size_t(4096), file.size()}) {
            Result part;
            LoadIncrementally(file, chunk, nullptr, part);
            ASSERT_NE(part.Pixbuf, nullptr) << "chunks of " << chunk << ": " << part.Error;
            EXPECT_EQ(part.AskedWidth, gdk_pixbuf_get_width(whole.Pixbuf));
            EXPECT_EQ(part.AskedHeight, gdk_pixbuf_get_height(whole.Pixbuf));
            EXPECT_EQ(part.PreparedCalls, 1);
            EXPECT_EQ(part.UpdatedRows, gdk_pixbuf_get_height(whole.Pixbuf));
            EXPECT_EQ(PixelsOf(part.Pixbuf), expected) << "chunks of " << chunk;
        }
    }
}

// Another size comes out at exactly that size: the filter's resampled rows,
// so gdk-pixbuf has nothing left to scale.
TEST(LoaderModule, OtherSizesComeOutAtTheSizeAskedFor) {
    const Bytes file = ReadFile(Source("samples/page-1bit.img"));
    for (auto [w, h] : {std::pair{64, 48}, std::pair{1, 1}, std::pair{640, 1}, std::pair{1000, 700}}) {
        Result r;
        LoadIncrementally(
            file, 4096, [w, h](int& width, int& height) { width = w, height = h; }, r);
        ASSERT_NE(r.Pixbuf, nullptr) << r.Error;
        EXPECT_EQ(gdk_pixbuf_get_width(r.Pixbuf), w);
        EXPECT_EQ(gdk_pixbuf_get_height(r.Pixbuf), h);
        EXPECT_EQ(r.UpdatedRows, h);
    }
}

// A size of 0 asks for the size alone, as gdk_pixbuf_get_file_info does:
// the rest of the file is not kept, and no picture comes.
TEST(LoaderModule, ASizeOfZeroEndsTheLoadAfterTheHeader) {
    const Bytes file = ReadFile(Source("samples/text-1bit.img"));
    Result r;
    LoadIncrementally(
        file, 32, [](int& width, int& height) { width = 0, height = 0; }, r);
    EXPECT_EQ(r.Pixbuf, nullptr);
    EXPECT_EQ(r.AskedWidth, 320);
    EXPECT_EQ(r.AskedHeight, 200);
    EXPECT_EQ(r.PreparedCalls, 0);
    EXPECT_FALSE(r.Error.empty());
}

struct BadFile {
    const char* Name;
    Bytes File;
    const char* Says;  // part of the message
};

// A header of nine words: version 1, `planes`, pattern length 1 (3 for the
// true-colour layout, colour mode 3), `width` x `height`; then `data`.
// Words 5 and 6, the pixel size in micrometres, are `pixelWidth` and
// `pixelHeight`.
Bytes ImgFile(int planes, int width, int height, int colourMode, const Bytes& data, int pixelWidth = 85,
              int pixelHeight = 85) {
    const int pattern = colourMode == 3 ? 3 : 1;
    Bytes file;
    for (int word : {1, 9, planes, pattern, pixelWidth, pixelHeight, width, height, colourMode}) {
        file.push_back(uint8_t(word >> 8));
        file.push_back(uint8_t(word));
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TEST(LoaderModule, BadFilesGiveTheFiltersMessage) {
    Bytes sample = ReadFile(Source("samples/grey-8planes.img"));
    const Bytes cutData(sample.begin(), sample.begin() + sample.size() / 2);
    const Bytes cutHeader(sample.begin(), sample.begin() + 12);
    // Where the filter's estimate of the data left is still positive, it
    // repeats the last good row to the end: not the file's picture.
    const Bytes text = ReadFile(Source("samples/text-1bit.img"));
    const Bytes cutText(text.begin(), text.begin() + 1000);
    const std::vector<BadFile> cases = {
        // The converter's words for a file that ends before its header does.
        {"empty", {}, "the file is empty"},
        {"a disk image's boot sector",
         {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0, 2, 1, 1, 0, 2, 0xE0},
         "ErrBadFormat"},
        {"version 7", {0, 7, 0, 8, 0, 1, 0, 1, 0, 0x55, 0, 0x55, 0, 8, 0, 1, 0xFF}, "ErrBadFormat"},
        {"nine planes", {0, 1, 0, 8, 0, 9, 0, 1, 0, 0x55, 0, 0x55, 0, 8, 0, 1, 0xFF}, "ErrBadFormat"},
        {"no pixels", {0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55, 0, 0x55, 0, 0, 0, 1}, "the picture is empty (0 x 1)"},
        {"cut in the header", cutHeader, "the file ends inside the header (12 of 18 bytes)"},
        {"cut in the data", cutData, "cannot import: the image data ends early"},
        {"cut where rows would repeat", cutText, "cannot import: the file is cut short, after 50 of 200 rows"},
        // Small files whose headers claim large pages, with data the
        // filter's estimate of the data left keeps it repeating rows for:
        // refused at the first row after the data ran out, before memory
        // for the rest is taken.
        {"16384 x 16384 at 24 planes in 179 bytes", ImgFile(24, 16384, 16384, 0, Bytes(161, 0)),
         "cannot import: the file is cut short, after 0 of 16384 rows"},
        {"16000 x 16000 at 8 planes in 61 bytes", ImgFile(8, 16000, 16000, 1, Bytes(43, 0)),
         "cannot import: the file is cut short, after 0 of 16000 rows"},
        {"16384 x 16384 true colour in 179 bytes", ImgFile(24, 16384, 16384, 3, Bytes(161, 0)),
         "cannot import: the file is cut short, after 0 of 16384 rows"},
        // Past the loader's cap at the file's own size, whatever the file
        // holds.
        {"62075 x 59698 at 24 planes", ImgFile(24, 62075, 59698, 0, Bytes(161, 0)),
         "the picture is 62075 x 59698 pixels, more than the 268435456 this loader takes at full size"},
        {"one row past the cap", ImgFile(1, 16384, 16385, 0, Bytes(4000, 0x7F)),
         "the picture is 16384 x 16385 pixels, more than the 268435456"},
    };
    for (const BadFile& c : cases) {
        struct rusage before {
        }, after{};
        getrusage(RUSAGE_SELF, &before);
        Result whole, part;
        LoadWhole(c.File, whole);
        LoadIncrementally(c.File, 5, nullptr, part);
        getrusage(RUSAGE_SELF, &after);
        for (const Result* r : {&whole, &part}) {
            EXPECT_EQ(r->Pixbuf, nullptr) << c.Name;
            EXPECT_NE(r->Error.find(c.Says), std::string::npos) << c.Name << ": " << r->Error;
        }
        // An incremental load that fails announces no picture: a viewer
        // that shows what a failed load prepared would show rows that are
        // not the file's.
        EXPECT_EQ(part.PreparedCalls, 0) << c.Name;
        EXPECT_EQ(part.UpdatedRows, 0) << c.Name;
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << c.Name << ": kilobytes";
    }
}

// A 1-bit picture of 40 x 20 whose row y is five bytes of y x 13, as bit
// strings, with the pixel size given.
Bytes StripedFile(int pixelWidth, int pixelHeight) {
    Bytes data;
    for (int y = 0; y < 20; ++y) data.insert(data.end(), {0x80, 5, 0, 0, 0, 0, 0}), data.back() = 0;
    for (int y = 0; y < 20; ++y)
        for (int k = 0; k < 5; ++k) data[size_t(y) * 7 + 2 + size_t(k)] = uint8_t(y * 13);
    return ImgFile(1, 40, 20, 0, data, pixelWidth, pixelHeight);
}

std::string OptionOf(GdkPixbuf* pixbuf, const char* key) {
    const gchar* value = gdk_pixbuf_get_option(pixbuf, key);
    return value != nullptr ? value : "(none)";
}

// Header words 5 and 6 give the resolution (x-dpi, y-dpi: 25400 / the
// micrometres, rounded; none for 0) of every load, and the size a load is
// told: the picture at its real proportions, the side across the shorter
// pixel side stretched. A caller that keeps that size gets the filter's
// resampled rows at it (every file row at least once); a whole load, which
// is told nothing, has the file's own pixels.
TEST(LoaderModule, ThePixelSizeGivesTheResolutionAndTheProportions) {
    struct Case {
        int PixelWidth, PixelHeight;
        const char* XDpi;
        const char* YDpi;
        int ToldWidth, ToldHeight;
    };
    const Case cases[] = {
        {352, 352, "72", "72", 40, 20},         // 72 dpi, square
        {85, 85, "299", "299", 40, 20},         // 298.8
        {169, 372, "150", "68", 40, 44},        // 20 x 372 / 169 = 44.02
        {372, 169, "68", "150", 88, 20},        // 40 x 372 / 169 = 88.05
        {254, 508, "100", "50", 40, 40},        // twice as tall
        {0, 0, "(none)", "(none)", 40, 20},     // not given
        {0, 372, "(none)", "68", 40, 20},       // half given: taken as square
        {65535, 32768, "(none)", "1", 80, 20},  // 0.39 dpi rounds to none, 0.78 to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.PixelWidth) + " x " + std::to_string(c.PixelHeight) + " micrometres");
        const Bytes file = StripedFile(c.PixelWidth, c.PixelHeight);
        Result whole;
        LoadWhole(file, whole);
        ASSERT_NE(whole.Pixbuf, nullptr) << whole.Error;
        EXPECT_EQ(gdk_pixbuf_get_width(whole.Pixbuf), 40);
        EXPECT_EQ(gdk_pixbuf_get_height(whole.Pixbuf), 20);
        EXPECT_EQ(OptionOf(whole.Pixbuf, "x-dpi"), c.XDpi);
        EXPECT_EQ(OptionOf(whole.Pixbuf, "y-dpi"), c.YDpi);

        Result told;
        LoadIncrementally(file, 7, nullptr, told);
        EXPECT_EQ(told.AskedWidth, c.ToldWidth);
        EXPECT_EQ(told.AskedHeight, c.ToldHeight);
        ASSERT_NE(told.Pixbuf, nullptr) << told.Error;
        ASSERT_EQ(gdk_pixbuf_get_width(told.Pixbuf), c.ToldWidth);
        ASSERT_EQ(gdk_pixbuf_get_height(told.Pixbuf), c.ToldHeight);
        EXPECT_EQ(OptionOf(told.Pixbuf, "y-dpi"), c.YDpi);
        if (c.ToldWidth == 40 && c.ToldHeight == 20) {
            EXPECT_EQ(PixelsOf(told.Pixbuf), PixelsOf(whole.Pixbuf));
        } else if (c.ToldWidth == 40) {
            // Every file row stays, in order, each repeated once or twice.
            const Bytes rows = PixelsOf(told.Pixbuf), file_rows = PixelsOf(whole.Pixbuf);
            const size_t row = 40 * 3;
            size_t at = 0;
            for (int y = 0; y < c.ToldHeight; ++y) {
                const Bytes got(rows.begin() + y * row, rows.begin() + (y + 1) * row);
                while (at < 20 && Bytes(file_rows.begin() + at * row, file_rows.begin() + (at + 1) * row) != got) ++at;
                ASSERT_LT(at, 20u) << "row " << y << " is no file row after the one before";
            }
            EXPECT_EQ(at, 19u) << "the last file row ends the picture";
        }

        // A thumbnail's box keeps the real proportions.
        Result thumbnail;
        LoadIncrementally(
            file, 4096,
            [](int& w, int& h) {
                const double scale = 32.0 / std::max(w, h);
                w = std::max(1, int(w * scale + 0.5)), h = std::max(1, int(h * scale + 0.5));
            },
            thumbnail);
        ASSERT_NE(thumbnail.Pixbuf, nullptr) << thumbnail.Error;
        const double told_aspect = double(c.ToldWidth) / c.ToldHeight;
        const double aspect = double(gdk_pixbuf_get_width(thumbnail.Pixbuf)) / gdk_pixbuf_get_height(thumbnail.Pixbuf);
        EXPECT_NEAR(aspect, told_aspect, 0.05 * told_aspect);
    }

    // The cap at full size holds for the size at the real proportions too:
    // 16384 x 16384 pixels of 169 x 372 micrometres are 16384 x 36064 told.
    const Bytes tall = ImgFile(1, 16384, 16384, 0, Bytes(4000, 0x7F), 169, 372);
    Result told;
    LoadIncrementally(tall, 4096, nullptr, told);
    EXPECT_EQ(told.AskedHeight, 36064);
    EXPECT_EQ(told.Pixbuf, nullptr);
    EXPECT_NE(told.Error.find("the picture is 16384 x 36064 pixels at its real proportions, more than the 268435456"),
              std::string::npos)
        << told.Error;
}

// A 65535 x 65535 white page in 17749 bytes, one scan line standing for
// 255 rows: a thumbnail of it takes a few rows of memory, not the page.
TEST(LoaderModule, AThumbnailOfTheLargestPageStaysSmall) {
    Bytes file = {0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55, 0, 0x55, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int group = 0; group < 257; ++group) {
        file.insert(file.end(), {0, 0, 0xFF, 0xFF});
        file.insert(file.end(), 64, 0x7F);  // 64 x 127 clear bytes
        file.push_back(0x40);               // and the last 64
    }
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_SELF, &before);
    Result r;
    LoadIncrementally(
        file, 4096, [](int& width, int& height) { width = 256, height = 256; }, r);
    getrusage(RUSAGE_SELF, &after);
    ASSERT_NE(r.Pixbuf, nullptr) << r.Error;
    EXPECT_EQ(r.AskedWidth, 65535);
    EXPECT_EQ(r.AskedHeight, 65535);
    const Bytes pixels = PixelsOf(r.Pixbuf);
    EXPECT_EQ(pixels.size(), size_t(256 * 256 * 3));
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0xFF; }));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
    // At its own size it is past the loader's cap: 12 GB of RGB.
    Result whole;
    LoadWhole(file, whole);
    EXPECT_EQ(whole.Pixbuf, nullptr);
    EXPECT_NE(whole.Error.find("65535 x 65535 pixels, more than the 268435456"), std::string::npos) << whole.Error;
}

struct Saved {
    Bytes File;
    int RefuseAfter = -1;  // writes accepted before the save function refuses
};

gboolean Collect(const gchar* data, gsize count, GError** error, gpointer user) {
    auto* saved = static_cast<Saved*>(user);
    if (saved->RefuseAfter == 0) {
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOSPC, "No space left on device");
        return FALSE;
    }
    if (saved->RefuseAfter > 0) --saved->RefuseAfter;
    saved->File.insert(saved->File.end(), data, data + count);
    return TRUE;
}

GdkPixbuf* Gradient(int width, int height, bool alpha) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int n = gdk_pixbuf_get_n_channels(p);
    for (int y = 0; y < height; ++y) {
        guchar* row = gdk_pixbuf_get_pixels(p) + size_t(y) * gdk_pixbuf_get_rowstride(p);
        for (int x = 0; x < width; ++x) {
            guchar* px = row + x * n;
            px[0] = guchar(x * 7);
            px[1] = guchar(y * 13);
            px[2] = guchar(x ^ y);
            if (alpha) px[3] = guchar(x + y);
        }
    }
    return p;
}

// Saving writes true colour, which comes back pixel for pixel; an alpha
// channel is dropped.
TEST(LoaderModule, SavedPicturesComeBackTheSame) {
    for (bool alpha : {false, true}) {
        GdkPixbuf* p = Gradient(37, 23, alpha);
        Saved saved;
        GError* error = nullptr;
        ASSERT_TRUE(Loader().Vtable.save_to_callback(Collect, &saved, p, nullptr, nullptr, &error))
            << (error ? error->message : "");
        ASSERT_GE(saved.File.size(), 18u);
        EXPECT_EQ(Bytes(saved.File.begin(), saved.File.begin() + 6), (Bytes{0, 1, 0, 9, 0, 1}));
        EXPECT_EQ(saved.File[17], 3) << "the true-colour layout";
        Result back;
        LoadWhole(saved.File, back);
        ASSERT_NE(back.Pixbuf, nullptr) << back.Error;
        EXPECT_EQ(PixelsOf(back.Pixbuf), PixelsOf(p));
        g_object_unref(p);
    }
}

TEST(LoaderModule, SavesThatCannotBeWrittenFailWithAMessage) {
    GError* error = nullptr;
    GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 65536, 1);
    Saved nothing;
    EXPECT_FALSE(Loader().Vtable.save_to_callback(Collect, &nothing, wide, nullptr, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("at most 65535 x 65535"), std::string::npos) << error->message;
    EXPECT_TRUE(nothing.File.empty());
    g_clear_error(&error);
    g_object_unref(wide);

    // The save function's own error comes through, whether it refuses the
    // first bytes or later ones (the file of a 300 x 200 gradient, 180 kB,
    // comes in more than one write).
    struct Refusal {
        int Width, Height, After;
    };
    for (const Refusal& r : {Refusal{8, 8, 0}, Refusal{300, 200, 0}, Refusal{300, 200, 1}}) {
        const std::string what =
            std::to_string(r.Width) + " x " + std::to_string(r.Height) + ", refused after " + std::to_string(r.After);
        GdkPixbuf* p = Gradient(r.Width, r.Height, false);
        Saved full;
        full.RefuseAfter = r.After;
        EXPECT_FALSE(Loader().Vtable.save_to_callback(Collect, &full, p, nullptr, nullptr, &error)) << what;
        ASSERT_NE(error, nullptr) << what;
        EXPECT_EQ(error->domain, G_FILE_ERROR) << what;
        EXPECT_STREQ(error->message, "No space left on device") << what;
        EXPECT_EQ(full.File.empty(), r.After == 0) << what;
        g_clear_error(&error);
        g_object_unref(p);
    }
}

TEST(LoaderCorpus, EveryInputCutOrRewrittenGivesAPictureOrAnError) {
    std::vector<fs::path> inputs = FilesIn(Source("fuzz/corpus/import"));
    for (const fs::path& p : FilesIn(Source("fuzz/crashes/import"))) inputs.push_back(p);
    ASSERT_GT(inputs.size(), 20u);
    int64_t pictures = 0, errors = 0;
    for (const fs::path& path : inputs) {
        const Bytes full = ReadFile(path);
        for (size_t length = 0; length <= full.size(); ++length) {
            const Bytes file(full.begin(), full.begin() + length);
            const std::string what = path.filename().string() + " cut to " + std::to_string(length);
            // Pages too large for memory are taken at a thumbnail's size.
            const bool large = ClaimedPixels(file) > (int64_t(1) << 22);
            const ChooseSize thumbnail = [](int& w, int& h) { w = std::min(w, 96), h = std::min(h, 64); };
            Result part;
            LoadIncrementally(file, length % 3 == 0 ? 4096 : 1 + length % 5, large ? thumbnail : nullptr, part);
            ExpectOneOutcome(part, what);
            (part.Pixbuf ? pictures : errors)++;
            if (!large && length == full.size()) {
                Result whole;
                LoadWhole(file, whole);
                ExpectOneOutcome(whole, what + ", whole");
                EXPECT_EQ(whole.Pixbuf != nullptr, part.Pixbuf != nullptr) << what;
            }
        }
        // Header words rewritten: other versions, lengths, plane counts,
        // pattern lengths, sizes and colour modes.
        for (size_t at = 0; at < std::min<size_t>(full.size(), 18); ++at) {
            for (uint8_t value : {0x00, 0x01, 0x03, 0x09, 0x18, 0x80, 0xFF}) {
                Bytes file = full;
                file[at] = value;
                const bool large = ClaimedPixels(file) > (int64_t(1) << 22);
                Result part;
                LoadIncrementally(
                    file, 4096,
                    [large](int& w, int& h) {
                        if (large) w = std::min(w, 96), h = std::min(h, 64);
                    },
                    part);
                ExpectOneOutcome(part, path.filename().string() + " with byte " + std::to_string(at) + " = " +
                                           std::to_string(value));
                (part.Pixbuf ? pictures : errors)++;
            }
        }
        // Resampled to other sizes, up and down.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{33, 7}, std::pair{300, 200}}) {
            Result scaled;
            LoadIncrementally(
                full, 4096, [w, h](int& width, int& height) { width = w, height = h; }, scaled);
            ExpectOneOutcome(scaled, path.filename().string() + " at " + std::to_string(w) + " x " + std::to_string(h));
            if (scaled.Pixbuf != nullptr) {
                EXPECT_EQ(gdk_pixbuf_get_width(scaled.Pixbuf), w);
                EXPECT_EQ(gdk_pixbuf_get_height(scaled.Pixbuf), h);
            }
        }
    }
    EXPECT_GT(pictures, 0);
    EXPECT_GT(errors, 0);
}

}  // namespace
