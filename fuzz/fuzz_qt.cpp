// The Qt image plugin (tools/qt), compiled in as a static plugin and driven
// as Qt programs drive it: QImageReader on a QBuffer of arbitrary bytes,
// with the options the last bytes choose; what reads is written back with
// QImageWriter and read again. libquarl's reader and writer are compiled
// in; QUARL.flt is loaded from beside this program.
//
// The tail, read off the end: a mode byte (bit 0: a clip rectangle, bit 1:
// a scaled size, bit 2: the format by content rather than "img", bit 3:
// ask for the size and format before the read, bit 4: write what was read
// and read it again), then for a rectangle four words (left and top from
// -64, width and height up to 1024), for a scaled size two (1 to 600).
//
// Fails when a read gives a picture of another size than asked for, or of
// another format than imageFormat() announced; when the size before the
// read is not the picture's own; when a picture read does not write, or
// reads back with other pixels. Qt's allocation limit (Qt 6) and libquarl's
// pixel cap keep a small input from taking more than a few rows' worth of
// memory; libFuzzer's limits catch one that does.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageIOPlugin>
#include <QImageWriter>
#include <QPluginLoader>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_params.h"

Q_IMPORT_PLUGIN(GemImgPlugin)

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_qt: %s\n", what.c_str());
    std::abort();
}

// Whether the plugin, asked as Qt asks it, takes the bytes as a picture of
// its own.
bool PluginTakes(QIODevice* device) {
    for (QObject* instance : QPluginLoader::staticInstances())
        if (auto* plugin = qobject_cast<QImageIOPlugin*>(instance))
            return (plugin->capabilities(device, QByteArray()) & QImageIOPlugin::CanRead) != 0;
    Fail("the plugin is not compiled in");
}

void QuietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // The plugin compiled in and Qt's own formats: none of the machine's
    // other plugins.
    QCoreApplication::setLibraryPaths({});
    qInstallMessageHandler(QuietMessages);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(64);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl::fuzz::TailReader tail(data, size);
    const uint8_t mode = tail.Byte();
    QRect clip;
    QSize scaled;
    if (mode & 1) {
        const int left = int(tail.Word() % 1088) - 64, top = int(tail.Word() % 1088) - 64;
        clip = QRect(left, top, 1 + tail.Word() % 1024, 1 + tail.Word() % 1024);
    }
    if (mode & 2) scaled = QSize(1 + tail.Word() % 600, 1 + tail.Word() % 600);
    QByteArray bytes(reinterpret_cast<const char*>(tail.Data()), qsizetype(tail.Remaining()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Whether the plugin takes the bytes. Qt reads what it does not with
    // its own handlers, even when "img" is asked for, and still answers
    // format() with the name asked for; their clipping and scaling rules
    // are Qt's, not the plugin's.
    const bool ours = PluginTakes(&buffer);
    QImageReader reader(&buffer, (mode & 4) ? QByteArray() : QByteArray("img"));
    QSize own;
    int announced = -1;
    if (mode & 8) {
        own = reader.size();
        announced = reader.imageFormat();
    }
    if (!clip.isNull()) reader.setClipRect(clip);
    if (scaled.isValid()) reader.setScaledSize(scaled);
    const QImage image = reader.read();
    if (image.isNull()) {
        if (reader.errorString().isEmpty()) Fail("a failed read without an error");
        return 0;
    }
    if (!ours) return 0;  // another handler's picture
    if (own.isValid() && !own.isEmpty()) {
        QSize want = scaled.isValid() ? scaled
                     : clip.isNull()  ? own
                                      : clip.intersected(QRect(QPoint(0, 0), own)).size();
        if (image.size() != want) Fail("a picture of another size than asked for");
        if (!scaled.isValid() && announced != image.format())
            Fail("a picture of another format than announced: " + std::to_string(image.format()) + " for " +
                 std::to_string(announced));
    }
    if ((mode & 16) && int64_t(image.width()) * image.height() <= (int64_t(1) << 16)) {
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "img");
        if (!writer.write(image)) Fail("a picture read does not write: " + writer.errorString().toStdString());
        const QImage back = QImage::fromData(written, "img");
        if (back.isNull()) Fail("a picture written does not read");
        if (back.convertToFormat(QImage::Format_RGB32) != image.convertToFormat(QImage::Format_RGB32))
            Fail("a picture written reads back with other pixels");
    }
    return 0;
}
