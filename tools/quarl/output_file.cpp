#include "tools/quarl/output_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#ifndef __EMSCRIPTEN__
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

// Where the data of `target` really goes: the file a symbolic link leads
// to (followed link by link, so that a link to a file not yet there gives
// that file), else the target itself. Only called once stat() found no
// loop.
std::string RealTarget(const std::string& target) {
    std::string path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (n <= 0 || size_t(n) >= link.size() - 1) return path;
        const std::string to(link.data(), size_t(n));
        path = to[0] == '/' ? to : DirName(path) + "/" + to;
    }
    return path;
}

// QUARL_NAMED_TEMPORARY_FILES=1 makes the output take the named temporary
// file that file systems without unnamed ones get, so that this way can
// be tested anywhere.
bool NamedTemporaryOnly() {
    const char* v = std::getenv("QUARL_NAMED_TEMPORARY_FILES");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The ways a file system (or an older kernel) says it has no unnamed
// files: O_TMPFILE unknown (EISDIR: the folder itself opened for
// writing), or not supported there.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Six characters for a temporary name, different each call.
std::string RandomSuffix() {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static uint64_t counter = 0;
    uint64_t bits = 0;
    // The page's C library has no getrandom; its files live in memory and
    // the clock is enough there.
#ifdef __EMSCRIPTEN__
    if (true) {
#else
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
#endif
        struct timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (uint64_t(now.tv_nsec) << 20) ^ uint64_t(now.tv_sec) ^ (uint64_t(::getpid()) << 40) ^ ++counter;
    }
    std::string s;
    for (int i = 0; i < 6; ++i, bits /= sizeof Letters - 1) s += Letters[bits % (sizeof Letters - 1)];
    return s;
}

// The file mode a new file gets here: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// One write(2) that an interrupt stops: -1 with EINTR once the run was
// interrupted, even when the write, blocked on a full pipe, took part of
// the data before the signal (stdio would go on and block again).
ssize_t WriteSome(int fd, const char* data, size_t size) {
    for (;;) {
        if (Interrupted()) {
            errno = EINTR;
            return -1;
        }
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        return n;
    }
}

const char* KindOfFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool OutputFile::Create(const std::string& target, bool force, Failure& failure) {
    Discard();
    target_ = target;
    real_.clear();
    sent_ = 0;
    directKind_ = "";
    if (target == "-") {
        way_ = Way::StandardOutput;
        // Copied to standard output at the end: it needs no name.
        const int fd = NamelessTemporaryFile("standard output", failure);
        return fd >= 0 && SetUpStream(fd, failure);
    }
    way_ = Way::Replace;
    // What the target is, through its links. A link that loops is refused
    // here: replacing it by a file would lose the link and write nothing
    // where the user meant.
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return Fail(failure, "cannot write " + target + ": " + std::strerror(errno));
        // A new file, or a link to one not yet there.
        real_ = RealTarget(target);
        return CreateReplacement("", failure);
    }
    if (S_ISDIR(st.st_mode)) return Fail(failure, "cannot write " + target + ": " + std::strerror(EISDIR));
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Renaming a file over a FIFO or a device (/dev/null) would put a
        // regular file in its place: they are written into, as cp does.
        way_ = Way::Direct;
        directKind_ = KindOfFile(st.st_mode);
        return OpenDirect(failure);
    }
    if (S_ISBLK(st.st_mode))
        // cp would write the picture over the start of the device; here it
        // takes a redirection (quarl convert IN - --to FORMAT >DEVICE).
        return Fail(failure, "cannot write " + target + ": it is a block device, not a file");
    if (S_ISSOCK(st.st_mode))
        return Fail(failure, "cannot write " + target + ": " + std::strerror(ENXIO) + " (a socket)");
    real_ = RealTarget(target);
    // An existing file we may not write is left alone, as cp leaves it:
    // the permission is the file's, even though the rename only needs the
    // folder's. AT_EACCESS asks as the kernel would for open(): root may
    // write any file, as cp run by root overwrites a read-only one.
    if (!force && ::faccessat(AT_FDCWD, real_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return Fail(failure, "cannot write " + target + ": " + std::strerror(EACCES) + " (--force replaces it)");
    return CreateReplacement(real_, failure);
}

bool OutputFile::CreateReplacement(const std::string& existing, Failure& failure) {
    const std::string folder = DirName(real_);
    int fd = -1;
    unnamed_ = false;
    if (!NamedTemporaryOnly()) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // Linked at the end through /proc (or, with the privilege for it,
        // through the descriptor itself): without /proc a named file is
        // the safer way.
        if (fd >= 0 && ::access(ProcPath(fd).c_str(), F_OK) != 0) {
            ::close(fd);
            fd = -1;
            errno = EOPNOTSUPP;
        }
        if (fd < 0 && !NoUnnamedFiles(errno))
            return Fail(failure, "cannot create a temporary file beside " + target_ + ": " + std::strerror(errno));
        unnamed_ = fd >= 0;
    }
    if (fd < 0) {
        std::string pattern = folder + "/." + BaseName(real_) + ".quarl-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return Fail(failure, "cannot create a temporary file beside " + target_ + ": " + std::strerror(errno));
        temporary_ = name.data();
        RemoveOnSecondInterrupt(temporary_);
    }
    // The temporary file is private: a file replaced keeps its permission
    // bits (and its owner and group where we may give them: as root, or a
    // group of ours), a new one gets those a new file gets.
    struct stat st;
    if (!existing.empty() && ::stat(existing.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, NewFileMode());
    }
    return SetUpStream(fd, failure);
}

ssize_t OutputFile::WriteDirect(void* self, const char* data, size_t size) {
    OutputFile& out = *static_cast<OutputFile*>(self);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = WriteSome(out.directFd_, data + done, size - done);
        if (n <= 0) break;  // the stream keeps errno and its error flag
        done += size_t(n);
        out.sent_ += uint64_t(n);
    }
    return ssize_t(done);
}

int OutputFile::CloseDirect(void* self) {
    OutputFile& out = *static_cast<OutputFile*>(self);
    const int fd = out.directFd_;
    out.directFd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
}

bool OutputFile::OpenDirect(Failure& failure) {
    int fd;
    for (;;) {
        // A FIFO waits here for its reader, as with cp and the shell.
        if (Interrupted()) return Cancelled(failure);
        fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
    }
    if (fd < 0) return Fail(failure, "cannot write " + target_ + ": " + std::strerror(errno));
    // It is still what stat() saw, not a file put there meanwhile (which
    // this way would overwrite in place).
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        return Fail(failure, "cannot write " + target_ + ": it changed while it was opened");
    }
    directFd_ = fd;
    // Through a stream of our own, which counts what went out (a restart
    // is possible only before that) and stops a blocked write on an
    // interrupt.
    const cookie_io_functions_t io = {nullptr, WriteDirect, nullptr, CloseDirect};
    file_ = ::fopencookie(this, "wb", io);
    if (file_ == nullptr) {
        const int e = errno;
        CloseDirect(this);
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(e));
    }
    if (buffer_ == nullptr) buffer_.reset(new char[BufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, BufferBytes);
    return true;
}

bool OutputFile::SetUpStream(int fd, Failure& failure) {
    file_ = ::fdopen(fd, way_ == Way::StandardOutput ? "w+b" : "wb");
    if (file_ == nullptr) {
        ::close(fd);
        Discard();
        return Fail(failure, "cannot write " + OutputName() + ": " + std::strerror(errno));
    }
    // Large enough for few system calls, small enough to stay in the cache
    // (a buffer of megabytes is slower); not cleared, the stream fills it.
    if (buffer_ == nullptr) buffer_.reset(new char[BufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, BufferBytes);
    return true;
}

std::string OutputFile::OutputName() const { return way_ == Way::StandardOutput ? "standard output" : target_; }

bool OutputFile::CopyToStandardOutput(Failure& failure) {
    if (std::fflush(file_) != 0 || std::ferror(file_) || std::fseek(file_, 0, SEEK_SET) != 0)
        return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
    // Not the stream's own buffer, which it reads through; past stdout's,
    // so that an interrupt stops a write blocked on a full pipe.
    if (std::fflush(stdout) != 0)
        return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
    // Not cleared: a zero-filled buffer of this size would touch all its
    // pages, for a picture of a few bytes as for a large one.
    const std::unique_ptr<char[]> copy(new char[BufferBytes]);
    for (;;) {
        const size_t got = std::fread(copy.get(), 1, BufferBytes, file_);
        if (got == 0) break;
        for (size_t done = 0; done < got;) {
            const ssize_t n = WriteSome(STDOUT_FILENO, copy.get() + done, got - done);
            if (n < 0 && Interrupted()) return Cancelled(failure);
            if (n <= 0) return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
            done += size_t(n);
        }
    }
    if (std::ferror(file_)) return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
    return true;
}

bool OutputFile::Restart(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    if (way_ == Way::Direct) {
        // What is still in the stream's buffer can be dropped; what went
        // out cannot.
        if (sent_ > 0)
            return Fail(failure, "cannot write " + target_ + " again from the start: " + std::to_string(sent_) +
                                     " bytes have gone into it (" + directKind_ + ")");
        ::__fpurge(file_);
        std::clearerr(file_);
        return true;
    }
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), 0) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return Fail(failure, "cannot write " + OutputName() + ": " + std::strerror(errno));
    std::clearerr(file_);
    return true;
}

bool OutputFile::LinkIntoFolder(Failure& failure) {
    // linkat() does not replace: a name of its own first, then the rename.
    const int fd = ::fileno(file_);
    const std::string stem = DirName(real_) + "/." + BaseName(real_) + ".quarl-";
    int error = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = stem + RandomSuffix();
        int linked = ::linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        error = errno;
        if (linked != 0 && error != EEXIST) linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            unnamed_ = false;
            temporary_ = name;
            RemoveOnSecondInterrupt(temporary_);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return Fail(failure, "cannot replace " + target_ + ": " + std::strerror(error));
}

bool OutputFile::Commit(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    if (way_ == Way::StandardOutput) {
        if (Interrupted()) {
            Discard();
            return Cancelled(failure);
        }
        const bool copied = CopyToStandardOutput(failure);
        Discard();
        return copied;
    }
    if (Interrupted()) {
        Discard();
        return Cancelled(failure);
    }
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int error = errno;
    if (!written) {
        Discard();
        if (Interrupted()) return Cancelled(failure);
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(error));
    }
    if (way_ == Way::Direct) {
        const bool closed = std::fclose(file_) == 0;
        const int e = errno;
        file_ = nullptr;
        if (!closed) return Fail(failure, "cannot write " + target_ + ": " + std::strerror(e));
        return true;
    }
    if (unnamed_ && !LinkIntoFolder(failure)) {
        Discard();
        return false;
    }
    const bool closed = std::fclose(file_) == 0;
    const int e = errno;
    file_ = nullptr;
    if (!closed) {
        Discard();
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(e));
    }
    if (Interrupted()) {
        Discard();
        return Cancelled(failure);
    }
    if (std::rename(temporary_.c_str(), real_.c_str()) != 0) {
        const int r = errno;
        Discard();
        return Fail(failure, "cannot replace " + target_ + ": " + std::strerror(r));
    }
    ForgetSecondInterruptFile();
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    if (file_ != nullptr) {
        // Buffered data go nowhere: not into a target written directly.
        ::__fpurge(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
    unnamed_ = false;  // an unnamed file is gone with its descriptor
    if (!temporary_.empty()) {
        ForgetSecondInterruptFile();
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool CommitOrDiscard(OutputFile& output, bool ok, Failure& failure) {
    if (!ok || Interrupted()) {
        CancelledIfInterrupted(failure);
        output.Discard();
    } else if (output.Commit(failure)) {
        return true;
    }
    if (output.BytesSent() > 0 && !failure.Cancelled)
        failure.Aftermath = std::to_string(output.BytesSent()) + " bytes had gone into " + output.OutputName() + " (" +
                            output.DirectKind() + ") and cannot be taken back";
    return false;
}

}  // namespace quarl::tool
