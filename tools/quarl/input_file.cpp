#include "tools/quarl/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/quarl/run_control.h"
#include "tools/quarl/signatures.h"

namespace quarl::tool {

namespace {

// Copies `from` to a new temporary file that has no name; its descriptor,
// or -1 with a failure.
int Spool(int from, const std::string& name, Failure& failure) {
    const int fd = NamelessTemporaryFile("a copy of " + name, failure);
    if (fd < 0) return -1;
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR && Interrupted()) {
                ::close(fd);
                Cancelled(failure);
                return -1;
            }
            if (errno == EINTR) continue;
            Fail(failure, "cannot read: " + std::string(std::strerror(errno)));
            ::close(fd);
            return -1;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                Fail(failure, "cannot make a temporary copy of " + name + ": " + std::strerror(errno));
                ::close(fd);
                return -1;
            }
            done += put;
        }
    }
    return fd;
}

}  // namespace

std::string InputName(const std::string& arg) { return arg == "-" ? "standard input" : arg; }
std::string OutputName(const std::string& arg) { return arg == "-" ? "standard output" : arg; }

FileKind KindOfContent(const unsigned char* head, size_t size) {
    static const unsigned char Png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(head, Png, 8) == 0) return FileKind::Png;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileKind::Pnm;
    // The pictures read through tools/imageio/formats: by the signatures
    // that name them when they are refused (no first word is the IMG
    // version word 1).
    const std::string format = FormatOfSignature(head, size);
    if (format == "a JPEG file") return FileKind::Jpeg;
    if (format == "a GIF file") return FileKind::Gif;
    if (format == "a BMP file") return FileKind::Bmp;
    if (format == "a TIFF file") return FileKind::Tiff;
    if (format == "a WebP file") return FileKind::Webp;
    return FileKind::Unknown;
}

InputFile::~InputFile() {
    if (spool_ >= 0) ::close(spool_);
}

bool InputFile::Open(const std::string& arg, FileKind from, Failure& failure, bool contentOnly) {
    arg_ = arg;
    path_ = arg;
    int fd = -1;
    if (arg == "-") {
        fd = STDIN_FILENO;
    } else {
        // A FIFO waits here for its writer; an interrupt then cancels.
        for (;;) {
            if (Interrupted()) return Cancelled(failure);
            fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 || errno != EINTR) break;
        }
        if (fd < 0) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    }
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    const int error = errno;
    bool ok = true;
    if (!statted) {
        ok = Fail(failure, std::string("cannot read: ") + std::strerror(error));
    } else if (S_ISDIR(st.st_mode)) {
        ok = Fail(failure, std::strerror(EISDIR));
    } else if (S_ISREG(st.st_mode)) {
        if (arg == "-") path_ = "/proc/self/fd/0";
    } else {
        spool_ = Spool(fd, InputName(arg), failure);
        ok = spool_ >= 0;
        if (ok) path_ = "/proc/self/fd/" + std::to_string(spool_);
    }
    unsigned char head[SignatureBytes] = {};
    ssize_t got = 0;
    if (ok) {
        const int readFd = spool_ >= 0 ? spool_ : fd;
        got = ::pread(readFd, head, sizeof head, 0);
        if (got < 0) ok = Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (!ok) return false;
    kind_ = from;
    if (kind_ == FileKind::Unknown) kind_ = KindOfContent(head, size_t(got));
    if (kind_ == FileKind::Unknown) {
        // A file of a format quarl does not read is called what it is,
        // before the filter would misjudge it as a damaged IMG file (no
        // such format starts with the IMG version word); a name that
        // promises a format the content does not start with says so too.
        const std::string format = FormatOfSignature(head, size_t(got));
        const FileKind named = contentOnly ? FileKind::Unknown : KindOfPath(arg);
        const char* promised = named == FileKind::Png ? "not a PNG file" : IsNetpbm(named) ? "not a netpbm file" : "";
        if (!format.empty())
            return Fail(failure,
                        *promised ? std::string(promised) + " but " + NotReadMessage(format) : NotReadMessage(format));
        if (*promised) return Fail(failure, promised);
        kind_ = FileKind::Img;
    }
    return true;
}

}  // namespace quarl::tool
