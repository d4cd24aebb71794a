// The Qt image plugin for GEM IMG files over libquarl (quarl.h, compiled
// into the plugin, so that it needs no libquarl.so.1 where it is installed).
//
// Reading: the header is described through the filter when Qt first asks
// (Size, ImageFormat, or the read), from the handler's device through read
// and seek callbacks (a sequential device is read into memory first, as the
// filter seeks). The picture comes as the filter hands it over: 1-bit rows
// packed (Format_Mono), 4- and 8-bit rows as palette indices
// (Format_Indexed8) with the palette as colour table, true colour as
// Format_RGB888. ClipRect is the library's rectangle request (the filter's
// clipping path); ScaledSize its resampled request, averaged where the
// picture gets smaller (QUARL_SCALE_AREA), which gives Format_Grayscale8
// for a picture of grey colours and Format_RGB888 otherwise: averaged
// pixels have no palette index. Both together clip, then scale: the
// rectangle's rows go through libquarl's own reduction here.
//
// A file the filter refuses, one cut short and one without pixels give no
// picture at all (as the gdk-pixbuf loader does): read() fails, and the
// library's line is logged in the category quarl.gemimg.
//
// Writing goes through libquarl's writer with the converter's depth rules
// (the key ximg: a palette no plain header holds goes into an XIMG file).
#include "tools/qt/gemimg_plugin.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "libquarl/reduce.h"

Q_LOGGING_CATEGORY(lcGemImg, "quarl.gemimg", QtInfoMsg)

namespace quarl::qt {

struct DeviceSource {
    QIODevice* Device = nullptr;
    qint64 Start = 0;  // where the file starts
};

namespace {

// The filter's process-wide state is not its own to lock: one call into it
// at a time, whichever thread a QImageReader runs on.
std::mutex filterLock;

QString SizeText(qint64 w, qint64 h) { return QString::number(w) + QStringLiteral(" x ") + QString::number(h); }

// The name a message starts with: the file's, where the device is one.
QString Where(QIODevice* device) {
    if (auto* file = qobject_cast<QFile*>(device); file != nullptr && !file->fileName().isEmpty())
        return file->fileName() + QStringLiteral(": ");
    return QString();
}

// ---------------------------------------------------------------- the device

long DeviceRead(void* user, void* buffer, size_t size) {
    auto* s = static_cast<DeviceSource*>(user);
    const qint64 got = s->Device->read(static_cast<char*>(buffer), qint64(std::min<size_t>(size, 1 << 30)));
    return got < 0 ? -1 : long(got);
}
int DeviceSeek(void* user, uint64_t offset) {
    auto* s = static_cast<DeviceSource*>(user);
    if (offset > uint64_t(INT64_MAX - s->Start)) return -1;
    return s->Device->seek(s->Start + qint64(offset)) ? 0 : -1;
}
int64_t DeviceSize(void* user) {
    auto* s = static_cast<DeviceSource*>(user);
    const qint64 size = s->Device->size();
    return size < s->Start ? -1 : int64_t(size - s->Start);
}

// ---------------------------------------------------------------- formats

QImage::Format ImageFormatOf(quarl_pixel_format format) {
    switch (format) {
    case QUARL_FORMAT_PACKED: return QImage::Format_Mono;
    case QUARL_FORMAT_INDEXED: return QImage::Format_Indexed8;
    case QUARL_FORMAT_GREY: return QImage::Format_Grayscale8;
    default: return QImage::Format_RGB888;
    }
}

// The palette as a colour table for every index the depth holds: indices
// past the palette read black, as libquarl's colour rows give them.
QVector<QRgb> ColourTable(const quarl_info& info) {
    const int entries = info.bits_per_pixel == 1 ? 2 : 1 << std::min(info.bits_per_pixel, 8);
    QVector<QRgb> table(entries, qRgb(0, 0, 0));
    for (int i = 0; i < std::min(entries, int(info.palette_count)); ++i)
        table[i] = qRgb(info.palette[i][0], info.palette[i][1], info.palette[i][2]);
    return table;
}

// Dots per metre of a pixel side in micrometres, rounded; 0 when unknown.
int DotsPerMetre(uint32_t micrometres) { return micrometres == 0 ? 0 : int((1000000 + micrometres / 2) / micrometres); }

// The header's pixel side in micrometres for a QImage's dots per metre: the
// side a file read gave (so that its words come back as they were), else
// 25400 / dots per inch, truncated, as the converter writes a PNG's
// resolution (Qt's default 2835 per metre, 72 dpi, is 352); 0 (the
// writer's default) when out of the header's range.
uint32_t Micrometres(int dotsPerMetre) {
    if (dotsPerMetre <= 0) return 0;
    const uint32_t rounded = uint32_t((1000000 + dotsPerMetre / 2) / dotsPerMetre);
    if (rounded >= 1 && rounded <= 65535 && DotsPerMetre(rounded) == dotsPerMetre) return rounded;
    const int dpi = int(dotsPerMetre * 0.0254 + 0.5);
    if (dpi <= 0) return 0;
    const uint32_t truncated = uint32_t(25400 / dpi);
    return truncated >= 1 && truncated <= 65535 ? truncated : 0;
}

// 1-byte indices packed into a Format_Mono row, the first pixel in the
// most significant bit.
void PackMono(const uint8_t* indices, uchar* line, int width) {
    std::memset(line, 0, size_t(width + 7) / 8);
    for (int x = 0; x < width; ++x)
        if (indices[x] & 1) line[x >> 3] |= uchar(0x80 >> (x & 7));
}

// ---------------------------------------------------------------- writing

struct WriterFree {
    void operator()(quarl_writer* w) const { quarl_writer_free(w); }
};

// The rows of a QImage in the writer's format.
struct ImageRows {
    const QImage* Image = nullptr;
    QImage::Format Format = QImage::Format_Invalid;
};

int ImageRow(void* user, int32_t y, uint8_t* row, int32_t width) {
    const ImageRows& r = *static_cast<const ImageRows*>(user);
    const uchar* line = r.Image->constScanLine(y);
    switch (r.Format) {
    case QImage::Format_Mono:
        for (int32_t x = 0; x < width; ++x) row[x] = (line[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case QImage::Format_MonoLSB:
        for (int32_t x = 0; x < width; ++x) row[x] = (line[x >> 3] >> (x & 7)) & 1;
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: std::memcpy(row, line, size_t(width)); break;
    case QImage::Format_RGB888: std::memcpy(row, line, size_t(width) * 3); break;
    case QImage::Format_RGB32: {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        for (int32_t x = 0; x < width; ++x, row += 3) {
            row[0] = uint8_t(qRed(p[x]));
            row[1] = uint8_t(qGreen(p[x]));
            row[2] = uint8_t(qBlue(p[x]));
        }
        break;
    }
    case QImage::Format_ARGB32: {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        for (int32_t x = 0; x < width; ++x, row += 4) {
            row[0] = uint8_t(qRed(p[x]));
            row[1] = uint8_t(qGreen(p[x]));
            row[2] = uint8_t(qBlue(p[x]));
            row[3] = uint8_t(qAlpha(p[x]));
        }
        break;
    }
    default: return 1;
    }
    return 0;
}

// Samples of more than 8 bits, which the writer takes at 8.
bool DeepSamples(QImage::Format format) {
    switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied: return true;
    default: return false;
    }
}

int WriteDevice(void* user, const void* data, size_t size) {
    auto* device = static_cast<QIODevice*>(user);
    return device->write(static_cast<const char*>(data), qint64(size)) == qint64(size) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------- the handler

struct GemImgHandler::Plan {
    quarl_request Request{};
    QImage::Format Format = QImage::Format_Invalid;
    int Width = 0;
    int Height = 0;
    // Clipped and scaled: the rectangle's rows (Request), brought to
    // Width x Height here; Pack: as 1-byte indices, packed into Mono.
    bool Reduce = false;
    int SourceWidth = 0;
    int SourceHeight = 0;
    bool Pack = false;
};

GemImgHandler::GemImgHandler() = default;
GemImgHandler::~GemImgHandler() {
    std::lock_guard<std::mutex> hold(filterLock);
    reader_.reset();
    source_.reset();
}

bool GemImgHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray head = device->peek(20);
    if (head.size() < 6) return false;
    const auto b = [&](int i) { return uint8_t(head[i]); };
    // Header version 0 to 3, a header of 8 words or more.
    if (b(0) != 0 || b(1) > 3 || ((b(2) << 8) | b(3)) < 8) return false;
    // A plane count some variant holds: 1 to 8 bit planes, or packed
    // pixels of 16, 24 and 32 bits. Disk images that share the .img
    // extension do not start like that.
    if (b(4) == 0 && ((b(5) >= 1 && b(5) <= 8) || b(5) == 16 || b(5) == 24 || b(5) == 32)) return true;
    // Or the marker of a variant after the eight words.
    if (head.size() < 20 || ((b(2) << 8) | b(3)) < 10) return false;
    const QByteArray marker = head.mid(16, 4);
    return marker == "XIMG" || marker == "STTT" || marker == "TIMG";
}

bool GemImgHandler::canRead() const {
    // The header words as they were before the first read moved the device
    // on.
    if (looks_ == 0) looks_ = canRead(device()) ? 1 : -1;
    return looks_ > 0;
}

bool GemImgHandler::Fail(const QString& message) const {
    error_ = message;
    qCWarning(lcGemImg).noquote() << Where(device()) + message;
    return false;
}

bool GemImgHandler::Describe() const {
    if (described_ != 0) return described_ > 0;
    described_ = -1;
    QIODevice* d = device();
    if (d == nullptr || !d->isReadable()) return Fail(QStringLiteral("no readable device"));
    canRead();
    reader_.reset(quarl_reader_new());
    if (reader_ == nullptr) return Fail(QStringLiteral("out of memory"));
    quarl_status status;
    if (d->isSequential()) {
        // The filter seeks: the bytes of a pipe or socket are held.
        bytes_ = d->readAll();
        while (d->waitForReadyRead(30000)) bytes_ += d->readAll();
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_open_memory(reader_.get(), bytes_.constData(), size_t(bytes_.size()));
    } else {
        source_ = std::make_unique<DeviceSource>(DeviceSource{d, d->pos()});
        static const quarl_io io{DeviceRead, DeviceSeek, DeviceSize};
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_open_callbacks(reader_.get(), &io, source_.get());
    }
    if (status != QUARL_OK) return Fail(QString::fromUtf8(quarl_reader_message(reader_.get())));
    quarl_reader_info(reader_.get(), &info_);
    described_ = 1;
    return true;
}

bool GemImgHandler::MakePlan(Plan& plan) const {
    if (!Describe()) return false;
    const bool indexed = info_.bits_per_pixel != 24;
    const quarl_pixel_format own = !indexed                    ? QUARL_FORMAT_RGB
                                   : info_.bits_per_pixel == 1 ? QUARL_FORMAT_PACKED
                                                               : QUARL_FORMAT_INDEXED;
    const quarl_pixel_format averaged = info_.grey ? QUARL_FORMAT_GREY : QUARL_FORMAT_RGB;
    quarl_request& q = plan.Request;
    q = quarl_request{};
    q.format = own;
    q.region = QUARL_REGION_WHOLE;
    if (!clip_.isNull()) {
        q.region = QUARL_REGION_RECT;
        q.rect[0] = clip_.left();
        q.rect[1] = clip_.top();
        q.rect[2] = clip_.right();
        q.rect[3] = clip_.bottom();
    }
    int32_t width = 0, height = 0;
    std::lock_guard<std::mutex> hold(filterLock);
    if (quarl_reader_output_size(reader_.get(), &q, &width, &height) != QUARL_OK)
        return Fail(QString::fromUtf8(quarl_reader_message(reader_.get())));
    plan.Width = width;
    plan.Height = height;
    if (scaled_.isValid() && scaled_ != QSize(width, height)) {
        // The size asked for, checked by the library as a resampled request
        // of the whole picture would be (its words for a size without
        // pixels or past the reader's cap).
        quarl_request resampled{};
        resampled.region = QUARL_REGION_RESAMPLED;
        resampled.width = scaled_.width();
        resampled.height = scaled_.height();
        resampled.scale = QUARL_SCALE_AREA;
        const bool reduces = quarl::lib::AreaReducer::Reduces(width, height, scaled_.width(), scaled_.height());
        // (Rows of the rectangle are reduced here: the library sees only the
        // size.)
        resampled.format = reduces || q.region != QUARL_REGION_WHOLE ? averaged : own;
        if (quarl_reader_output_size(reader_.get(), &resampled, nullptr, nullptr) != QUARL_OK)
            return Fail(QString::fromUtf8(quarl_reader_message(reader_.get())));
        if (q.region == QUARL_REGION_WHOLE) {
            q = resampled;
        } else {
            // Clip, then scale: the rectangle's rows, grey or colour to be
            // averaged, indices where no side gets smaller.
            plan.Reduce = true;
            plan.SourceWidth = width;
            plan.SourceHeight = height;
            plan.Pack = !reduces && own == QUARL_FORMAT_PACKED;
            q.format = reduces ? averaged : own == QUARL_FORMAT_PACKED ? QUARL_FORMAT_INDEXED : own;
        }
        plan.Width = scaled_.width();
        plan.Height = scaled_.height();
        plan.Format = ImageFormatOf(reduces ? averaged : own);
        return true;
    }
    plan.Format = ImageFormatOf(q.format);
    return true;
}

QVariant GemImgHandler::option(ImageOption option) const {
    if (option != Size && option != ImageFormat) return QVariant();
    if (option == Size) {
        if (!Describe()) return QVariant();
        return QSize(info_.width, info_.height);
    }
    Plan plan;
    if (MakePlan(plan)) return int(plan.Format);
    // A picture too large to be read whole (the library's cap on one read)
    // still has its format, which a clipped read gives: what the header
    // says, unless a size was asked for.
    if (!Describe() || scaled_.isValid()) return QVariant();
    return int(info_.bits_per_pixel == 24  ? QImage::Format_RGB888
               : info_.bits_per_pixel == 1 ? QImage::Format_Mono
                                           : QImage::Format_Indexed8);
}

void GemImgHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ClipRect) clip_ = value.toRect();
    if (option == ScaledSize) scaled_ = value.toSize();
}

bool GemImgHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ClipRect || option == ScaledSize;
}

namespace {

// Rows straight into the image.
struct Lines {
    uchar* Bits = nullptr;
    qsizetype Stride = 0;
    int Height = 0;
};

uint8_t* PlaceLine(void* user, int32_t y, int32_t) {
    auto* l = static_cast<Lines*>(user);
    return y >= 0 && y < l->Height ? l->Bits + qsizetype(y) * l->Stride : nullptr;
}

// The rectangle's rows through libquarl's reduction, into the image.
struct Reduction {
    quarl::lib::AreaReducer* Reducer = nullptr;
    std::vector<uint8_t> Row;  // the row the reducer holds on to
    Lines Out;
    int Width = 0;
    bool Pack = false;
    int BytesOut = 1;
};

int ReduceRow(void* user, int32_t, const uint8_t* row, int32_t) {
    auto* r = static_cast<Reduction*>(user);
    r->Reducer->Flush();
    std::memcpy(r->Row.data(), row, r->Row.size());
    const bool going = r->Reducer->Add(r->Row.data(), false, [r](int32_t y, const uint8_t* pixels) {
        uint8_t* line = PlaceLine(&r->Out, y, r->Width);
        if (line == nullptr) return false;
        if (r->Pack)
            PackMono(pixels, line, r->Width);
        else
            std::memcpy(line, pixels, size_t(r->Width) * size_t(r->BytesOut));
        return true;
    });
    return going ? 0 : 1;
}

}  // namespace

bool GemImgHandler::read(QImage* image) {
    Plan plan;
    if (image == nullptr || !MakePlan(plan)) return false;
    QImage out;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt's allocation limit (QImageReader::setAllocationLimit,
    // QT_IMAGEIO_MAXALLOC) holds here as in Qt's own plugins: Qt 6.4 counts
    // 4 bytes a pixel whatever the format, so a 1-bit page of 300 dpi A4
    // is refused by its default of 128 MB, as the same page in PNG is.
    if (!QImageIOHandler::allocateImage(QSize(plan.Width, plan.Height), plan.Format, &out))
        return Fail(QStringLiteral("the picture of ") + SizeText(plan.Width, plan.Height) +
                    QStringLiteral(" pixels is more than Qt's image allocation limit of ") +
                    QString::number(QImageReader::allocationLimit()) +
                    QStringLiteral(" MB holds (QT_IMAGEIO_MAXALLOC raises it), or there is not enough memory"));
#else
    out = QImage(plan.Width, plan.Height, plan.Format);
    if (out.isNull())
        return Fail(QStringLiteral("not enough memory for a picture of ") + SizeText(plan.Width, plan.Height) +
                    QStringLiteral(" pixels"));
#endif
    // Memory the rows of a file cut short never reach is never touched.
    Lines lines{out.bits(), out.bytesPerLine(), out.height()};
    quarl_status status;
    if (!plan.Reduce) {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_read_rows_into(reader_.get(), &plan.Request, PlaceLine, &lines);
    } else {
        const int channels = plan.Request.format == QUARL_FORMAT_RGB ? 3 : 1;
        quarl::lib::AreaReducer reducer(plan.SourceWidth, plan.SourceHeight, plan.Width, plan.Height, channels,
                                        channels);
        Reduction reduction;
        reduction.Reducer = &reducer;
        reduction.Row.resize(size_t(plan.SourceWidth) * size_t(channels));
        reduction.Out = lines;
        reduction.Width = plan.Width;
        reduction.Pack = plan.Pack;
        reduction.BytesOut = channels;
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_read_rows(reader_.get(), &plan.Request, ReduceRow, &reduction);
        reducer.Flush();
        if (status == QUARL_OK && reducer.RowsOut() != plan.Height)
            return Fail(QStringLiteral("the reduction gave ") + QString::number(reducer.RowsOut()) +
                        QStringLiteral(" of ") + QString::number(plan.Height) + QStringLiteral(" rows"));
    }
    if (status != QUARL_OK) return Fail(QString::fromUtf8(quarl_reader_message(reader_.get())));
    if (plan.Format == QImage::Format_Mono || plan.Format == QImage::Format_Indexed8)
        out.setColorTable(ColourTable(info_));
    // The file's resolution, whatever size it was read at.
    if (const int x = DotsPerMetre(info_.pixel_width); x > 0) out.setDotsPerMeterX(x);
    if (const int y = DotsPerMetre(info_.pixel_height); y > 0) out.setDotsPerMeterY(y);
    *image = out;
    error_.clear();
    return true;
}

bool GemImgHandler::write(const QImage& source) {
    QIODevice* d = device();
    if (d == nullptr || !d->isWritable()) return Fail(QStringLiteral("no writable device"));
    if (source.isNull()) return Fail(QStringLiteral("the picture holds no pixels"));
    std::unique_ptr<quarl_writer, WriterFree> writer(quarl_writer_new());
    if (writer == nullptr) return Fail(QStringLiteral("out of memory"));
    if (format() == "ximg") quarl_writer_set_palette_mode(writer.get(), QUARL_PALETTE_XIMG);

    // The picture in a format the writer takes: Qt's own conversion for the
    // others (premultiplied alpha, 16-bit colours, 16-bit samples...).
    QImage image = source;
    QImage::Format f = image.format();
    const QVector<QRgb> table = image.colorTable();
    const bool paletted = f == QImage::Format_Mono || f == QImage::Format_MonoLSB || f == QImage::Format_Indexed8;
    const bool opaqueTable = std::all_of(table.begin(), table.end(), [](QRgb c) { return qAlpha(c) == 255; });
    QStringList notes;
    if (paletted && (!opaqueTable || table.size() < (f == QImage::Format_Indexed8 ? 1 : 2))) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    } else if (!paletted && f != QImage::Format_Grayscale8 && f != QImage::Format_RGB888 && f != QImage::Format_RGB32 &&
               f != QImage::Format_ARGB32) {
        if (DeepSamples(f)) notes << QStringLiteral("samples of more than 8 bits reduced to 8");
        if (f == QImage::Format_Grayscale16)
            image = image.convertToFormat(QImage::Format_Grayscale8);
        else
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    f = image.format();
    quarl_picture picture{};
    picture.width = image.width();
    picture.height = image.height();
    picture.pixel_width = Micrometres(image.dotsPerMeterX());
    picture.pixel_height = Micrometres(image.dotsPerMeterY());
    switch (f) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8: {
        picture.format = QUARL_FORMAT_INDEXED;
        const QVector<QRgb> colours = image.colorTable();
        picture.palette_count = std::min(int(colours.size()), 256);
        for (int i = 0; i < picture.palette_count; ++i) {
            picture.palette[i][0] = uint8_t(qRed(colours[i]));
            picture.palette[i][1] = uint8_t(qGreen(colours[i]));
            picture.palette[i][2] = uint8_t(qBlue(colours[i]));
        }
        break;
    }
    case QImage::Format_Grayscale8: picture.format = QUARL_FORMAT_GREY; break;
    case QImage::Format_ARGB32: picture.format = QUARL_FORMAT_RGBA; break;
    case QImage::Format_RGB32:
    case QImage::Format_RGB888: picture.format = QUARL_FORMAT_RGB; break;
    default: return Fail(QStringLiteral("the picture could not be converted to 8-bit colours"));
    }
    ImageRows rows{&image, f};
    const quarl_source rowSource{ImageRow, &rows, nullptr, 0, 0};
    void* data = nullptr;
    size_t size = 0;
    quarl_status status;
    QStringList written;
    {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_writer_write_memory(writer.get(), &picture, &rowSource, &data, &size);
        for (int32_t i = 0; i < quarl_writer_note_count(writer.get()); ++i)
            written << QString::fromUtf8(quarl_writer_note(writer.get(), i));
    }
    if (status != QUARL_OK) return Fail(QString::fromUtf8(quarl_writer_message(writer.get())));
    // The file goes to the device only once it is complete.
    const bool ok = WriteDevice(d, data, size) == 0;
    quarl_free(data);
    if (!ok) return Fail(QStringLiteral("cannot write: ") + d->errorString());
    for (const QString& note : notes + written) qCInfo(lcGemImg).noquote() << Where(d) + note;
    error_.clear();
    return true;
}

// ---------------------------------------------------------------- the plugin

QImageIOPlugin::Capabilities GemImgPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    const bool ours = format == "img" || format == "ximg";
    if (!format.isEmpty() && !ours) return {};
    if (device == nullptr) return ours ? Capabilities(CanRead | CanWrite) : Capabilities();
    Capabilities found;
    // The content decides, whatever the name says: .img is also the
    // extension of disk images.
    if (device->isReadable() && GemImgHandler::canRead(device)) found |= CanRead;
    if (ours && device->isWritable()) found |= CanWrite;
    return found;
}

QImageIOHandler* GemImgPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new GemImgHandler;
    handler->setDevice(device);
    // The key asked for (ximg writes palettes as XIMG files); a file found
    // by its content under another name is an img.
    handler->setFormat(format == "ximg" ? QByteArray("ximg") : QByteArray("img"));
    return handler;
}

}  // namespace quarl::qt
