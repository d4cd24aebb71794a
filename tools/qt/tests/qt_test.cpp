// The built Qt image plugin as Qt programs use it: QImageReader and
// QImageWriter with the plugin found through QT_PLUGIN_PATH, run with
// QT_QPA_PLATFORM=offscreen. Every sample and header variant against the
// converter's PNG, clipped reads against --rect, scaled reads against
// --size, both together, a thumbnail as KDE's thumbnailer asks for it, bad
// and cut files, writing each QImage format and reading it back with the
// converter.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

QString Source(const char* relative) { return QStringLiteral(QUARL_SOURCE_DIR "/") + QString::fromUtf8(relative); }

QTemporaryDir& Work() {
    static QTemporaryDir dir;
    return dir;
}

QString WorkFile(const QString& name) { return Work().filePath(name); }

// The converter's run: exit status and standard error.
struct ConverterRun {
    int Status = -1;
    QString Error;
    QByteArray Output;
};

ConverterRun Converter(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(QUARL_CONVERTER), QStringList{QStringLiteral("--quiet")} + arguments);
    ConverterRun run;
    if (!p.waitForFinished(120000)) return run;
    run.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.Error = QString::fromUtf8(p.readAllStandardError());
    run.Output = p.readAllStandardOutput();
    return run;
}

// The converter's PNG of `file` with `options`; a null image when it fails.
QImage ConverterPng(const QString& file, const QStringList& options = {}) {
    static int count = 0;
    const QString out = WorkFile(QStringLiteral("converted%1.png").arg(++count));
    const ConverterRun run = Converter(QStringList{QStringLiteral("convert"), file, out} + options);
    EXPECT_EQ(run.Status, 0) << run.Error.toStdString();
    return QImage(out);
}

// What `quarl info --json` says of a file.
QJsonObject Info(const QString& file) {
    const ConverterRun run = Converter({QStringLiteral("info"), QStringLiteral("--json"), file});
    EXPECT_EQ(run.Status, 0) << run.Error.toStdString();
    return QJsonDocument::fromJson(run.Output).array().at(0).toObject();
}

// The same pixels, compared as 8-bit ARGB.
void ExpectSamePixels(const QImage& got, const QImage& want, const std::string& what) {
    ASSERT_FALSE(got.isNull()) << what;
    ASSERT_FALSE(want.isNull()) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    const QImage b = want.convertToFormat(QImage::Format_ARGB32);
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && wrong++ < 3)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << a.pixel(x, y)
                              << ", the converter's " << b.pixel(x, y);
    EXPECT_EQ(wrong, 0) << what;
}

// Every IMG file there is to read: the samples and the header variants.
QStringList Files() {
    QStringList files;
    for (const char* dir : {"samples", "tests/variants/fixtures"}) {
        QDir d(Source(dir));
        for (const QString& name : d.entryList({QStringLiteral("*.img")}, QDir::Files, QDir::Name))
            files << d.filePath(name);
    }
    return files;
}

std::string Name(const QString& file) { return QFileInfo(file).fileName().toStdString(); }

// The format a read at the file's own size gives.
QImage::Format OwnFormat(const QJsonObject& info) {
    switch (info.value(QStringLiteral("bits_per_pixel")).toInt()) {
    case 1: return QImage::Format_Mono;
    case 24: return QImage::Format_RGB888;
    default: return QImage::Format_Indexed8;
    }
}

// Messages logged while a read runs.
QStringList& Logged() {
    static QStringList lines;
    return lines;
}

void Collect(QtMsgType, const QMessageLogContext&, const QString& message) { Logged() << message; }

struct Logging {
    QtMessageHandler Previous;
    Logging() : Previous(qInstallMessageHandler(Collect)) { Logged().clear(); }
    ~Logging() { qInstallMessageHandler(Previous); }
};

TEST(QtPlugin, IsFoundWithItsKeysAndMimeType) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("img"));
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("ximg"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("img"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-gem"));
    EXPECT_TRUE(QImageReader::imageFormatsForMimeType("image/x-gem").contains("img"));
}

TEST(QtPlugin, EveryFileReadsAsTheConverterWritesItsPng) {
    const QStringList files = Files();
    ASSERT_GE(files.size(), 20);
    for (const QString& file : files) {
        const QJsonObject info = Info(file);
        QImageReader reader(file);
        // Size and format from the header, before any pixel is read.
        EXPECT_EQ(reader.size(),
                  QSize(info.value(QStringLiteral("width")).toInt(), info.value(QStringLiteral("height")).toInt()))
            << Name(file);
        EXPECT_EQ(reader.imageFormat(), OwnFormat(info)) << Name(file);
        EXPECT_EQ(reader.format(), QByteArray("img")) << Name(file);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << Name(file) << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), OwnFormat(info)) << Name(file);
        if (image.format() != QImage::Format_RGB888) {
            // Indexed, with the palette as colour table.
            const QJsonArray palette =
                info.value(QStringLiteral("palette")).toObject().value(QStringLiteral("entries")).toArray();
            ASSERT_LE(palette.size(), image.colorCount()) << Name(file);
            for (int i = 0; i < palette.size(); ++i)
                EXPECT_EQ(QColor(image.color(i)).name(), palette.at(i).toString()) << Name(file) << " entry " << i;
        }
        const int micrometres = info.value(QStringLiteral("pixel_width_um")).toInt();
        EXPECT_EQ(image.dotsPerMeterX(), (1000000 + micrometres / 2) / micrometres) << Name(file);
        ExpectSamePixels(image, ConverterPng(file), Name(file));
        // By content alone, under another name, from memory.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        QBuffer buffer(&bytes);
        QImageReader fromMemory(&buffer);
        ExpectSamePixels(fromMemory.read(), image, Name(file) + " from a QBuffer");
    }
}

TEST(QtPlugin, ASequentialDeviceIsReadWhole) {
    // A pipe from cat, which cannot seek.
    const QString file = Source("samples/grey16-4planes.img");
    QProcess cat;
    cat.start(QStringLiteral("cat"), {file});
    ASSERT_TRUE(cat.waitForFinished());
    ASSERT_TRUE(cat.isSequential());
    QImageReader reader(&cat, "img");
    ExpectSamePixels(reader.read(), ConverterPng(file), "through a pipe");
}

// Rectangles as QRect: inside, one pixel, the whole, partly outside (the
// part inside, as --rect).
const QRect Rects[] = {{10, 5, 40, 30}, {0, 0, 1, 1}, {3, 2, 1, 1}, {-5, -5, 20, 12}, {50, 40, 4000, 3000}};

QString RectOption(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

TEST(QtPlugin, AClipRectIsTheFiltersClippingPath) {
    for (const QString& file : Files()) {
        const QJsonObject info = Info(file);
        for (const QRect& rect : Rects) {
            const QSize size(info.value(QStringLiteral("width")).toInt(), info.value(QStringLiteral("height")).toInt());
            if (!rect.intersects(QRect(QPoint(0, 0), size))) continue;
            const std::string what = Name(file) + " clipped to " + RectOption(rect).toStdString();
            QImageReader reader(file);
            reader.setClipRect(rect);
            const QImage image = reader.read();
            EXPECT_EQ(image.format(), OwnFormat(info)) << what;
            ExpectSamePixels(image, ConverterPng(file, {QStringLiteral("--rect"), RectOption(rect)}), what);
        }
    }
}

TEST(QtPlugin, AClipRectOutsideThePictureIsAnError) {
    QImageReader reader(Source("samples/text-1bit.img"));
    reader.setClipRect(QRect(400, 300, 10, 10));
    Logging logging;
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_FALSE(reader.errorString().isEmpty());
    ASSERT_EQ(Logged().size(), 1);
    EXPECT_TRUE(Logged()[0].contains(QStringLiteral("lies outside the 320 x 200 picture")))
        << Logged()[0].toStdString();
}

// Sizes: reduced both ways, one way, enlarged, mixed, a single pixel.
const QSize Sizes[] = {{17, 11}, {5, 5}, {1, 1}, {300, 7}, {1000, 900}};

bool Reduces(const QSize& from, const QSize& to) { return to.width() < from.width() || to.height() < from.height(); }

TEST(QtPlugin, AScaledSizeIsTheLibrarysAveragedReduction) {
    for (const QString& file : Files()) {
        const QJsonObject info = Info(file);
        const QSize own(info.value(QStringLiteral("width")).toInt(), info.value(QStringLiteral("height")).toInt());
        for (const QSize& size : Sizes) {
            const std::string what =
                Name(file) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height());
            QImageReader reader(file);
            reader.setScaledSize(size);
            const QImage image = reader.read();
            ASSERT_EQ(image.size(), size) << what;
            if (Reduces(own, size))
                EXPECT_TRUE(image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGB888)
                    << what << ": format " << image.format();
            else
                EXPECT_EQ(image.format(), OwnFormat(info)) << what;
            ExpectSamePixels(image,
                             ConverterPng(file, {QStringLiteral("--size"),
                                                 QStringLiteral("%1,%2").arg(size.width()).arg(size.height())}),
                             what);
        }
    }
}

// Clip, then scale, as Qt's own plugins take both: against the converter's
// --rect made into an IMG file again (every sample goes to PNG and back
// unchanged), then --size.
TEST(QtPlugin, AClipRectAndAScaledSizeClipThenScale) {
    const QRect rects[] = {{10, 5, 40, 30}, {-5, -5, 20, 12}};
    for (const QString& file : Files()) {
        const QSize own = QImageReader(file).size();
        for (const QRect& rect : rects) {
            if (!rect.intersects(QRect(QPoint(0, 0), own))) continue;
            for (const QSize& size : {QSize(7, 5), QSize(60, 50), QSize(45, 3)}) {
                const std::string what = Name(file) + " clipped to " + RectOption(rect).toStdString() + " at " +
                                         std::to_string(size.width()) + "x" + std::to_string(size.height());
                const QString part = WorkFile(QStringLiteral("part.png")),
                              partImg = WorkFile(QStringLiteral("part.img"));
                ASSERT_EQ(Converter({QStringLiteral("convert"), file, part, QStringLiteral("--rect"), RectOption(rect)})
                              .Status,
                          0);
                const ConverterRun back =
                    Converter({QStringLiteral("convert"), part, partImg, QStringLiteral("--depth"),
                               QImage(part).depth() > 8 ? QStringLiteral("24") : QStringLiteral("auto")});
                ASSERT_EQ(back.Status, 0) << what << ": " << back.Error.toStdString();
                QImageReader reader(file);
                reader.setClipRect(rect);
                reader.setScaledSize(size);
                const QImage image = reader.read();
                ASSERT_EQ(image.size(), size) << what;
                ExpectSamePixels(image,
                                 ConverterPng(partImg, {QStringLiteral("--size"),
                                                        QStringLiteral("%1,%2").arg(size.width()).arg(size.height())}),
                                 what);
            }
        }
    }
}

// As a viewer's thumbnailer asks for a picture: the format from the
// content, the size first, then a scaled read that keeps the proportions
// within the thumbnail's box.
QImage Thumbnail(const QString& file, int box, QSize& size) {
    QImageReader reader(file);
    reader.setDecideFormatFromContent(true);
    size = reader.size();
    if (size.isValid() && (size.width() > box || size.height() > box)) {
        size.scale(box, box, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    return reader.read();
}

TEST(QtPlugin, AThumbnailIsTheConvertersSize) {
    const QString page = WorkFile(QStringLiteral("a4-page.img"));
    ASSERT_EQ(Converter({QStringLiteral("draw"), QStringLiteral("page"), page, QStringLiteral("--size"),
                         QStringLiteral("2480,3508")})
                  .Status,
              0);
    QStringList files = Files();
    files << page;
    for (const QString& file : files) {
        QSize size;
        const QImage thumbnail = Thumbnail(file, 256, size);
        ASSERT_FALSE(thumbnail.isNull()) << Name(file);
        EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 256) << Name(file);
        ExpectSamePixels(thumbnail,
                         ConverterPng(file, {QStringLiteral("--size"),
                                             QStringLiteral("%1,%2").arg(size.width()).arg(size.height())}),
                         Name(file) + " thumbnail");
    }
    QSize size;
    const QImage a4 = Thumbnail(page, 256, size);
    EXPECT_EQ(a4.size(), QSize(180, 256));
    // A 1-bit page thumbnails as grey, not as picked pixels.
    EXPECT_EQ(a4.format(), QImage::Format_Grayscale8);
}

// As KDE's file manager thumbnailer (kio-extras' ImageCreator, for
// image/*) reads a picture: the format from the content, transformations
// applied, the whole picture, made 32-bit; it scales the result itself.
TEST(QtPlugin, KdesImageThumbnailerReadsTheWholePicture) {
    for (const QString& file : Files()) {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        reader.setDecideFormatFromContent(true);
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << Name(file) << ": " << reader.errorString().toStdString();
        if (image.depth() != 32)
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        ExpectSamePixels(image, ConverterPng(file), Name(file) + " for the thumbnailer");
    }
}

QByteArray Bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString WriteFile(const QString& name, const QByteArray& bytes) {
    const QString path = WorkFile(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// A header of eight words: version 1, 8 words, planes, pattern length 2,
// pixel size 352 x 352, width x height.
QByteArray Header(int planes, int width, int height) {
    QByteArray h;
    for (int word : {1, 8, planes, 2, 352, 352, width, height}) h.append(char(word >> 8)).append(char(word & 255));
    return h;
}

struct BadFile {
    const char* Name;
    QByteArray Bytes;
    const char* Words;  // what the logged line says
};

TEST(QtPlugin, BadAndCutFilesGiveAnErrorAndNoPicture) {
    const QByteArray text = Bytes(Source("samples/text-1bit.img"));
    const QByteArray grey = Bytes(Source("samples/grey-8planes.img"));
    const BadFile cases[] = {
        {"cut-in-header.img", text.left(12), "the file ends inside the header"},
        {"header-only.img", text.left(16), "cannot import: the image data ends early"},
        {"cut-in-data.img", grey.left(grey.size() / 2), "cannot import: the image data ends early"},
        {"cut-rows.img", text.left(1000), "cut short"},
        {"claims-a-huge-page.img", Header(1, 65535, 65535) + QByteArray(40, '\0'), ""},
        {"claims-16000-8planes.img", Header(8, 16000, 16000) + QByteArray(43, '\0'), ""},
        {"zero-width.img", Header(1, 0, 10) + QByteArray(40, '\0'), ""},
    };
    for (const BadFile& c : cases) {
        const QString path = WriteFile(QString::fromUtf8(c.Name), c.Bytes);
        QImageReader reader(path);
        EXPECT_TRUE(reader.canRead()) << c.Name;
        Logging logging;
        const QImage image = reader.read();
        EXPECT_TRUE(image.isNull()) << c.Name;
        EXPECT_NE(reader.error(), QImageReader::UnknownError) << c.Name;
        EXPECT_FALSE(reader.errorString().isEmpty()) << c.Name;
        // The library's line, once, naming the file.
        ASSERT_GE(Logged().size(), 1) << c.Name;
        EXPECT_TRUE(Logged().back().startsWith(path + QStringLiteral(": "))) << Logged().back().toStdString();
        EXPECT_TRUE(Logged().back().contains(QString::fromUtf8(c.Words)))
            << c.Name << ": " << Logged().back().toStdString();
        EXPECT_FALSE(Logged().back().contains(QLatin1Char('\n'))) << Logged().back().toStdString();
        // The converter refuses it too.
        EXPECT_NE(Converter({QStringLiteral("convert"), path, WorkFile(QStringLiteral("bad.png"))}).Status, 0)
            << c.Name;
    }
    // The size of a page a file claims comes from its header, undecoded.
    QImageReader huge(WorkFile(QStringLiteral("claims-a-huge-page.img")));
    EXPECT_EQ(huge.size(), QSize(65535, 65535));
    // And a thumbnail of it is refused for the file's own reason.
    QSize size;
    EXPECT_TRUE(Thumbnail(WorkFile(QStringLiteral("cut-in-data.img")), 64, size).isNull());
}

// Every input of the loader's fuzz corpus and the kept crash inputs of the
// plugin's own target, and the samples, cut at many lengths and with
// header bytes rewritten, from memory, at their own size, clipped and
// scaled: a picture of the size asked for, or an error, never a crash (the
// sanitizer build runs this too).
TEST(QtPlugin, EveryCutOrDamagedInputGivesAPictureOrAnError) {
    QStringList inputs;
    for (const char* dir : {"fuzz/corpus/gdk_pixbuf", "fuzz/crashes/qt", "samples"}) {
        QDir d(Source(dir));
        for (const QString& name : d.entryList(QDir::Files, QDir::Name)) inputs << d.filePath(name);
    }
    ASSERT_GE(inputs.size(), 30);
    int pictures = 0, errors = 0;
    const auto tryRead = [&](const QByteArray& bytes, const std::string& what) {
        for (int options = 0; options < 3; ++options) {
            QByteArray copy = bytes;
            QBuffer buffer(&copy);
            // Bytes the plugin does not take are read by Qt's own handlers
            // even under the name "img", with Qt's rules for clipping.
            buffer.open(QIODevice::ReadOnly);
            const bool ours = QImageReader::imageFormat(&buffer) == "img";
            EXPECT_EQ(buffer.pos(), 0) << what;
            QImageReader reader(&buffer, "img");
            QSize want = reader.size();
            if (options == 1) {
                reader.setScaledSize(QSize(33, 17));
                want = QSize(33, 17);
            } else if (options == 2) {
                reader.setClipRect(QRect(3, 2, 40, 9));
                want = want.isValid() ? QRect(3, 2, 40, 9).intersected(QRect(QPoint(0, 0), want)).size() : want;
            }
            const QImage image = reader.read();
            if (image.isNull()) {
                EXPECT_FALSE(reader.errorString().isEmpty()) << what;
                ++errors;
            } else {
                if (!ours) continue;
                EXPECT_EQ(image.size(), want) << what << " options " << options;
                ++pictures;
            }
        }
    };
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (const QString& input : inputs) {
        const QByteArray bytes = Bytes(input);
        const qsizetype n = bytes.size();
        for (qsizetype cut : std::vector<qsizetype>{0, 1, 6, 15, 16, 17, 18, 20, 40, n / 2, n - 1})
            if (cut >= 0 && cut < bytes.size())
                tryRead(bytes.left(cut), Name(input) + " cut at " + std::to_string(cut));
        for (int at = 0; at < std::min<qsizetype>(bytes.size(), 20); ++at) {
            for (char value : {'\0', '\xff', '\x18'}) {
                QByteArray damaged = bytes;
                damaged[at] = value;
                tryRead(damaged, Name(input) + " with byte " + std::to_string(at) + " " + std::to_string(int(value)));
            }
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_GT(pictures, 0);
    EXPECT_GT(errors, 0);
}

const QByteArray DiskImage = QByteArray("\xeb\x3c\x90MSDOS5.0", 11) + QByteArray(500, '\0');

// A blank 1-bit page of 32768 x 16384 pixels, more than one read of the
// library takes whole (2^28 pixels): each 255 rows one line of solid runs,
// replicated.
QByteArray PagePastTheCap() {
    const auto word = [](QByteArray& b, int w) { b.append(char(w >> 8)).append(char(w & 255)); };
    QByteArray bytes;
    for (const int w : {1, 8, 1, 2, 85, 85, 32768, 16384}) word(bytes, w);
    for (int rows = 16384; rows > 0; rows -= 255) {
        bytes.append(QByteArray("\x00\x00\xff", 3)).append(char(std::min(rows, 255)));
        bytes.append(QByteArray(32, '\x7f')).append('\x20');  // 32 x 127 + 32 bytes of 0
    }
    return bytes;
}

TEST(QtPlugin, APagePastOneReadsCapHasItsFormatAndReadsClipped) {
    const QString path = WriteFile(QStringLiteral("big.img"), PagePastTheCap());
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), QSize(32768, 16384));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Mono);
    reader.setClipRect(QRect(30000, 16000, 100, 10));
    const QImage part = reader.read();
    ASSERT_FALSE(part.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(part.format(), QImage::Format_Mono);
    EXPECT_EQ(part.size(), QSize(100, 10));
    EXPECT_EQ(part.pixel(99, 9), qRgb(255, 255, 255));
}

TEST(QtPlugin, ADiskImageNamedImgIsNotAPicture) {
    for (const QByteArray& bytes :
         {DiskImage, QByteArray(4096, '\0'), QByteArray("\x00\x01\x00\x08\x00\x09", 6) + QByteArray(12, '\0')}) {
        const QString path = WriteFile(QStringLiteral("floppy.img"), bytes);
        QImageReader reader(path);
        EXPECT_FALSE(reader.canRead());
        EXPECT_TRUE(reader.read().isNull());
        EXPECT_EQ(reader.error(), QImageReader::UnsupportedFormatError);
        QImageReader byContent(path);
        byContent.setDecideFormatFromContent(true);
        EXPECT_FALSE(byContent.canRead());
    }
    // An IMG file is known by its words under any name.
    const QString renamed = WriteFile(QStringLiteral("scan.bin"), Bytes(Source("samples/page-1bit.img")));
    QImageReader reader(renamed);
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), QByteArray("img"));
    // PNG under the IMG name goes to Qt's PNG plugin.
    const QString png = WorkFile(QStringLiteral("picture.img"));
    QImage(8, 8, QImage::Format_RGB32).save(png, "PNG");
    QImageReader pngReader(png);
    pngReader.setDecideFormatFromContent(true);
    EXPECT_EQ(pngReader.format(), QByteArray("png"));
}

// A small picture of each format QImageWriter may hand over.
struct WriteCase {
    const char* Name;
    QImage Picture;
    int Bits;                // the depth the file holds
    QByteArray Key = "img";  // the format asked for
    bool Ximg = false;
    bool Composited = false;  // alpha over white
};

QImage Pattern(QImage::Format format, const QVector<QRgb>& colours = {}) {
    QImage image(37, 23, format);
    if (!colours.isEmpty()) image.setColorTable(colours);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!colours.isEmpty()) {
                image.setPixel(x, y, uint((x / 3 + y) % colours.size()));
            } else {
                const int v = (x * 7 + y * 11) & 255;
                image.setPixelColor(x, y,
                                    QColor(v, (x * 5) & 255, (y * 9) & 255,
                                           format == QImage::Format_Grayscale8 ? 255 : (x < 10 ? 128 : 255)));
            }
        }
    }
    return image;
}

TEST(QtPlugin, EveryFormatIsWrittenByTheLibrarysDepthRules) {
    const QVector<QRgb> blackWhite{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    QVector<QRgb> eightWord;
    for (const char* c : {"#ffffff", "#555555", "#0000ff", "#0000aa", "#00ff00", "#00aa00", "#00ffff", "#00aaaa",
                          "#ff0000", "#aa0000", "#ff00ff", "#aa00aa", "#ffff00", "#aaaa00", "#aaaaaa", "#000000"})
        eightWord << QColor(QString::fromLatin1(c)).rgb();
    QVector<QRgb> own{qRgb(40, 200, 255), qRgb(137, 253, 224), qRgb(234, 50, 193), qRgb(75, 103, 162), qRgb(1, 2, 3)};
    QVector<QRgb> greys;
    for (int i = 0; i < 256; ++i) greys << qRgb(i, i, i);
    QImage lsb = Pattern(QImage::Format_Mono, blackWhite).convertToFormat(QImage::Format_MonoLSB);
    const WriteCase cases[] = {
        {"mono", Pattern(QImage::Format_Mono, blackWhite), 1},
        {"mono-lsb", lsb, 1},
        {"indexed-eight-word", Pattern(QImage::Format_Indexed8, eightWord), 4},
        {"indexed-grey-ramp", Pattern(QImage::Format_Indexed8, greys), 8},
        {"indexed-own-palette", Pattern(QImage::Format_Indexed8, own), 24},
        {"indexed-own-palette-ximg", Pattern(QImage::Format_Indexed8, own), 4, "ximg", true},
        {"grayscale8", Pattern(QImage::Format_Grayscale8), 8},
        {"rgb32", Pattern(QImage::Format_RGB32), 24},
        {"rgb888", Pattern(QImage::Format_RGB888), 24},
        {"argb32", Pattern(QImage::Format_ARGB32), 24, "img", false, true},
        {"argb32-premultiplied", Pattern(QImage::Format_ARGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied),
         24, "img", false, true},
        {"rgb16", Pattern(QImage::Format_RGB16), 24},
    };
    for (const WriteCase& c : cases) {
        const QString path = WorkFile(QString::fromUtf8(c.Name) + QStringLiteral(".img"));
        QImageWriter writer(path, c.Key);
        Logging logging;
        ASSERT_TRUE(writer.write(c.Picture)) << c.Name << ": " << writer.errorString().toStdString();
        const QJsonObject info = Info(path);
        EXPECT_EQ(info.value(QStringLiteral("bits_per_pixel")).toInt(), c.Bits) << c.Name;
        EXPECT_EQ(info.value(QStringLiteral("variant")).toString(),
                  c.Ximg ? QStringLiteral("XIMG") : QStringLiteral("IMG"))
            << c.Name;
        // The picture's resolution (a new QImage's is the screen's).
        EXPECT_EQ(info.value(QStringLiteral("pixel_width_um")).toInt(),
                  25400 / qRound(c.Picture.dotsPerMeterX() * 0.0254))
            << c.Name;
        QImage want = c.Picture.convertToFormat(QImage::Format_ARGB32);
        if (c.Composited) {
            QImage white(want.size(), QImage::Format_RGB32);
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x) {
                    const QRgb p = c.Picture.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
                    const auto over = [&](int v) { return (v * qAlpha(p) + 255 * (255 - qAlpha(p)) + 127) / 255; };
                    white.setPixel(x, y, qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p))));
                }
            want = white;
            EXPECT_TRUE(Logged().join(QLatin1Char('|')).contains(QStringLiteral("alpha composited over #ffffff")))
                << c.Name << ": " << Logged().join(QLatin1Char('|')).toStdString();
        }
        if (c.Composited) {
            // Compositing rounds as the converter does: within one level.
            const QImage got = ConverterPng(path).convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(got.size(), want.size());
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x)
                    for (int shift : {0, 8, 16})
                        EXPECT_LE(
                            std::abs(int((got.pixel(x, y) >> shift) & 255) - int((want.pixel(x, y) >> shift) & 255)), 1)
                            << c.Name << " at " << x << "," << y;
        } else {
            ExpectSamePixels(ConverterPng(path), want, c.Name);
        }
        // And back through the plugin.
        ExpectSamePixels(QImage(path), want.convertToFormat(QImage::Format_RGB32), std::string(c.Name) + " read back");
    }
}

TEST(QtPlugin, AResolutionTravelsBothWays) {
    QImage picture = Pattern(QImage::Format_RGB32);
    picture.setDotsPerMeterX(3937);  // 100 dpi: 254 micrometres
    picture.setDotsPerMeterY(7874);  // 200 dpi: 127
    const QString path = WorkFile(QStringLiteral("dpi.img"));
    ASSERT_TRUE(QImageWriter(path, "img").write(picture));
    const QJsonObject info = Info(path);
    EXPECT_EQ(info.value(QStringLiteral("pixel_width_um")).toInt(), 254);
    EXPECT_EQ(info.value(QStringLiteral("pixel_height_um")).toInt(), 127);
    // A file's own pixel size comes back as it was.
    const QString sample = Source("tests/variants/fixtures/ximg_2p.img");
    const QString again = WorkFile(QStringLiteral("again.img"));
    ASSERT_TRUE(QImageWriter(again, "img").write(QImage(sample)));
    EXPECT_EQ(Info(again).value(QStringLiteral("pixel_width_um")).toInt(), 372);
}

TEST(QtPlugin, AWriteTheLibraryRefusesLeavesNothingHalfWritten) {
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, "img");
    Logging logging;
    EXPECT_FALSE(writer.write(QImage(70000, 1, QImage::Format_Mono)));
    EXPECT_EQ(buffer.size(), 0);
    ASSERT_FALSE(Logged().isEmpty());
}

// An installed plugin (QT_PLUGIN_PATH naming the installed plugins folder,
// QUARL_FILTER empty) loads the installed filter: the one
// QUARL_QT_EXPECT_FILTER names.
TEST(QtPlugin, LoadsTheFilterItIsInstalledWith) {
    const QString expected = qEnvironmentVariable("QUARL_QT_EXPECT_FILTER");
    if (expected.isEmpty()) GTEST_SKIP() << "QUARL_QT_EXPECT_FILTER is not set";
    QImageReader reader(Source("samples/page-1bit.img"));
    ASSERT_FALSE(reader.read().isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    QStringList loaded;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains('/')) loaded << QString::fromUtf8(line.mid(line.indexOf('/')));
    EXPECT_TRUE(loaded.contains(expected)) << loaded.join(QLatin1Char(' ')).toStdString();
    const QString plugin = qEnvironmentVariable("QT_PLUGIN_PATH") + QStringLiteral("/imageformats/libquarl-gemimg.so");
    EXPECT_TRUE(loaded.contains(plugin)) << plugin.toStdString();
    for (const QString& path : loaded)
        EXPECT_FALSE(path.contains(QStringLiteral("quarl-gemimg")) && path != plugin) << path.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_PLUGIN_PATH")) qputenv("QT_PLUGIN_PATH", QUARL_QT_PLUGIN_PATH);
    // The build's filter, unless QUARL_FILTER is set (empty: the plugin
    // finds its own, as installed).
    if (!qEnvironmentVariableIsSet("QUARL_FILTER")) qputenv("QUARL_FILTER", QUARL_BUILT_FILTER);
    // A core application, as a thumbnailer's: QImageReader and QImageWriter
    // need no screen (and Qt's offscreen platform leaves objects behind at
    // exit that the leak checker of the sanitizer build reports).
    QCoreApplication app(argc, argv);
    // This plugin and Qt's own formats (PNG is built in), none of the
    // machine's other plugins: Qt unloads those at exit, and the leak
    // checker cannot read the thread-local storage of an unloaded library.
    QCoreApplication::setLibraryPaths(qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':')));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
