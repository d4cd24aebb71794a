// libjpeg reports errors by longjmp: the steps that can fail run in
// functions of their own holding only plain data; the callers own the
// buffers.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "tools/imageio/formats/formats.h"
#include "tools/imageio/lazy/lazy.h"
#include "tools/imageio/row_stream.h"

namespace quarl::imageio {

namespace {

struct JpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    bool EndedEarly;                // the data ran out: libjpeg fills the rest with grey
    char Warning[JMSG_LENGTH_MAX];  // the first other warning, or ""
};

extern "C" void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->Message);
    std::longjmp(error->Jump, 1);
}

// Warnings: data that ends early fails the read (libjpeg would make up
// the missing rows); other damage libjpeg gets past is said in a note. A
// file that warns at every block costs no more than one that does not.
extern "C" void OnJpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (info->err->msg_code == JWRN_JPEG_EOF)
        error->EndedEarly = true;
    else if (error->Warning[0] == '\0')
        (*info->err->format_message)(info, error->Warning);
}

// Memory libjpeg may take for itself (progressive and multi-scan files
// keep the whole picture's coefficients): beyond this it fails, as it has
// no backing store.
constexpr long JpegMemory = 512L << 20;

struct JpegHead {
    uint32_t Width, Height;
    int Components;
    int ColourSpace;  // J_COLOR_SPACE as stored
    bool Adobe;       // an Adobe marker: CMYK stored inverted
    int Orientation;
    bool Progressive;
};

bool OpenHead(jpeg_decompress_struct* info, JpegError* error, std::FILE* file, JpegHead* head) {
    if (setjmp(error->Jump)) return false;
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = JpegMemory;
    jpeg_stdio_src(info, file);
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(info, TRUE);
    head->Width = info->image_width;
    head->Height = info->image_height;
    head->Components = info->num_components;
    head->ColourSpace = info->jpeg_color_space;
    head->Adobe = info->saw_Adobe_marker;
    head->Progressive = jpeg_has_multiple_scans(info);
    head->Orientation = 1;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            head->Orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    return true;
}

bool Start(jpeg_decompress_struct* info, JpegError* error, J_COLOR_SPACE out) {
    if (setjmp(error->Jump)) return false;
    info->out_color_space = out;
    jpeg_start_decompress(info);
    return true;
}

// One row, top first, into `row`.
bool ReadLine(jpeg_decompress_struct* info, JpegError* error, uint8_t* row) {
    if (setjmp(error->Jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(info, rows, 1) == 1;
}

bool Finish(jpeg_decompress_struct* info, JpegError* error) {
    if (setjmp(error->Jump)) return false;
    jpeg_finish_decompress(info);
    return true;
}

struct JpegSource {
    std::FILE* File = nullptr;
    jpeg_decompress_struct Info{};
    JpegError Error{};
    bool Created = false;
    JpegSource() = default;
    JpegSource(const JpegSource&) = delete;
    JpegSource& operator=(const JpegSource&) = delete;
    ~JpegSource() {
        if (Created) jpeg_destroy_decompress(&Info);
        if (File != nullptr) std::fclose(File);
    }
};

// A JPEG's rows as libjpeg decodes them, a scanline at a time (a
// progressive file's coefficients are libjpeg's, within JpegMemory). The
// notes wait for the rows: damage libjpeg reads past shows only there.
class JpegStreamReader final : public StreamRowReader {
public:
    explicit JpegStreamReader(std::string path) : path_(std::move(path)) {}

    bool Open(Failure& failure) {
        if (!lazy::Load(lazy::Library::Jpeg, "read the JPEG", failure)) return false;
        source_ = std::make_unique<JpegSource>();
        JpegSource& source = *source_;
        source.File = std::fopen(path_.c_str(), "rb");
        if (source.File == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
        source.Info.err = jpeg_std_error(&source.Error.Manager);
        source.Error.Manager.error_exit = OnJpegError;
        source.Error.Manager.emit_message = OnJpegMessage;
        source.Created = true;
        head_ = JpegHead{};
        if (!OpenHead(&source.Info, &source.Error, source.File, &head_))
            return Fail(failure, std::string("cannot read the JPEG: ") + source.Error.Message);
        cmyk_ = head_.ColourSpace == JCS_CMYK || head_.ColourSpace == JCS_YCCK;
        const bool grey = head_.ColourSpace == JCS_GRAYSCALE;
        // A baseline 8 x 8 block costs at least two bits per component; a
        // progressive file's runs of empty blocks cost less, but its
        // coefficients are bounded by libjpeg's memory limit above.
        if (!CheckClaim(head_.Width, head_.Height, grey ? 1 : 3, FileBytes(path_), head_.Progressive ? 4096 : 512,
                        uint64_t(1) << 20, failure))
            return false;
        const J_COLOR_SPACE out = grey ? JCS_GRAYSCALE : cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
        if (!Start(&source.Info, &source.Error, out))
            return Fail(failure, std::string("cannot read the JPEG: ") + source.Error.Message);

        Picture& picture = description_;
        picture = Picture{};
        picture.Width = int32_t(head_.Width);
        picture.Height = int32_t(head_.Height);
        picture.BitsPerPixel = grey ? 8 : 24;
        if (grey) picture.Palette = GreyRampPalette();
        picture.SourceForm = grey ? "grey" : cmyk_ ? "CMYK" : "RGB";
        if (source.Info.density_unit == 1 || source.Info.density_unit == 2) {
            // Dots per inch or per centimetre, to pixels per kilometre.
            const bool perInch = source.Info.density_unit == 1;
            if (source.Info.X_density > 0 && source.Info.Y_density > 0) {
                picture.XResolution = ResolutionPerKilometre(source.Info.X_density, perInch);
                picture.YResolution = ResolutionPerKilometre(source.Info.Y_density, perInch);
            }
        }
        // CMYK rows come four bytes a pixel, into a row of their own.
        cmykRow_.assign(cmyk_ ? size_t(head_.Width) * 4 : 0, 0);
        notesFollow_ = true;
        return true;
    }
    int Orientation() const { return head_.Orientation; }

protected:
    bool Rewind(Failure& failure) override {
        // The first pass's warning stands: the same data gives it again.
        char warning[JMSG_LENGTH_MAX];
        std::memcpy(warning, source_->Error.Warning, sizeof warning);
        if (!Open(failure)) return false;
        if (warning[0] != '\0') std::memcpy(source_->Error.Warning, warning, sizeof warning);
        return true;
    }

    bool Next(uint8_t* to, Failure& failure) override {
        JpegSource& source = *source_;
        const bool ok = ReadLine(&source.Info, &source.Error, cmyk_ ? cmykRow_.data() : to) && !source.Error.EndedEarly;
        if (source.Error.EndedEarly) return Fail(failure, "the file ends early");
        if (!ok) return Fail(failure, std::string("cannot read the JPEG: ") + source.Error.Message);
        if (!cmyk_) return true;
        const uint8_t* from = cmykRow_.data();
        for (uint32_t x = 0; x < head_.Width; ++x, from += 4, to += 3) {
            uint32_t c = from[0], m = from[1], yellow = from[2], k = from[3];
            // Without an Adobe marker 0 is no ink; with one (as Adobe's
            // programs write them) the samples are stored inverted.
            if (!head_.Adobe) {
                c = 255 - c;
                m = 255 - m;
                yellow = 255 - yellow;
                k = 255 - k;
            }
            to[0] = uint8_t((yellow * k + 127) / 255);
            to[1] = uint8_t((m * k + 127) / 255);
            to[2] = uint8_t((c * k + 127) / 255);
        }
        return true;
    }

    bool AfterLastRow(Failure& failure) override {
        JpegSource& source = *source_;
        const bool ok = Finish(&source.Info, &source.Error);
        if (source.Error.EndedEarly) return Fail(failure, "the file ends early");
        if (!ok) return Fail(failure, std::string("cannot read the JPEG: ") + source.Error.Message);
        return true;
    }

    std::vector<std::string> Notes() const override {
        std::vector<std::string> notes;
        if (source_ && source_->Error.Warning[0] != '\0')
            notes.push_back(std::string("damaged data read past: ") + source_->Error.Warning);
        if (cmyk_) notes.push_back("CMYK converted to RGB (without a colour profile)");
        return notes;
    }

private:
    std::string path_;
    std::unique_ptr<JpegSource> source_;
    JpegHead head_{};
    bool cmyk_ = false;
    std::vector<uint8_t> cmykRow_;
};

}  // namespace

bool ReadJpeg(const std::string& path, Progress& progress, Picture& picture, Failure& failure, const ReadOptions&) {
    JpegStreamReader reader(path);
    if (!reader.Open(failure) || !ReadAllRows(reader, "reading " + path, progress, picture, failure)) return false;
    ApplyOrientation(reader.Orientation(), picture);
    return true;
}

bool OpenJpegRows(const std::string& path, const std::string& label, Progress& progress,
                  std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions&) {
    auto stream = std::make_unique<JpegStreamReader>(path);
    if (!stream->Open(failure)) return false;
    const int orientation = stream->Orientation();
    return HandOnOriented(std::move(stream), orientation, label, progress, reader, failure);
}

}  // namespace quarl::imageio
