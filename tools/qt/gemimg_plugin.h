// The Qt image I/O plugin for GEM IMG files: QImageReader and QImageWriter
// (and through them KDE's viewer, file manager thumbnails and every Qt
// program) read and write IMG pictures through QUARL.flt, with libquarl's
// reader and writer compiled into the plugin. One source for Qt 5 and Qt 6.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

#include <quarl.h>

namespace quarl::qt {

// The handler's device, as libquarl's read and seek callbacks see it.
struct DeviceSource;

struct ReaderFree {
    void operator()(quarl_reader* r) const { quarl_reader_free(r); }
};

// Reads one IMG file from its device (the handler's device position when
// first asked is the file's start) and writes one: the options Size and
// ImageFormat from the header alone, ClipRect through the filter's
// clipping path, ScaledSize through libquarl's averaged reduction (both:
// the rectangle, then scaled).
class GemImgHandler : public QImageIOHandler {
public:
    GemImgHandler();
    ~GemImgHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    int imageCount() const override { return 1; }
    bool jumpToNextImage() override { return false; }

    // The header words of a GEM IMG file at the device's position, without
    // consuming them.
    static bool canRead(QIODevice* device);

    // The last failure, one line in libquarl's words ("" when none). Qt's
    // handler interface has no way to hand it to QImageReader, so it is
    // also logged (the category quarl.gemimg).
    QString lastError() const { return error_; }

private:
    // What a read gives with the options set: its size and QImage format.
    struct Plan;
    bool Describe() const;
    bool MakePlan(Plan& plan) const;
    bool Fail(const QString& message) const;

    mutable std::unique_ptr<DeviceSource> source_;  // what reader_ reads through
    mutable std::unique_ptr<quarl_reader, ReaderFree> reader_;
    mutable quarl_info info_{};
    mutable int described_ = 0;  // 0 not yet, 1 described, -1 refused
    mutable int looks_ = 0;      // the header words: 0 not yet seen, 1 an IMG file's, -1 not
    mutable QByteArray bytes_;   // a sequential device's bytes
    mutable QString error_;
    QRect clip_;
    QSize scaled_;
};

class GemImgPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "gemimg.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace quarl::qt
