#include "tools/quarl/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

// Where the data of `target` really goes: the file a symbolic link leads
// to (followed link by link, so that a link to a file not yet there gives
// that file), else the target itself.
std::string RealTarget(const std::string& target) {
    std::string path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (n < 0 || size_t(n) >= link.size() - 1) return path;
        const std::string to(link.data(), size_t(n));
        path = to[0] == '/' ? to : DirName(path) + "/" + to;
    }
    return path;
}

}  // namespace

bool OutputFile::Create(const std::string& target, Failure& failure) {
    Discard();
    target_ = target;
    toStandardOutput_ = target == "-";
    int fd = -1;
    if (toStandardOutput_) {
        // Copied to standard output at the end: it needs no name.
        fd = NamelessTemporaryFile("standard output", failure);
        if (fd < 0) return false;
    } else {
        real_ = RealTarget(target);
        std::string pattern = DirName(real_) + "/." + BaseName(real_) + ".quarl-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkstemp(name.data());
        if (fd < 0)
            return Fail(failure, "cannot create a temporary file beside " + target + ": " + std::strerror(errno));
        temporary_ = name.data();
        RemoveOnSecondInterrupt(temporary_);
        // mkstemp makes the file private: a file replaced keeps its
        // permissions, a new one gets those a new file gets.
        struct stat st;
        if (::stat(real_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd, st.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
    }
    file_ = ::fdopen(fd, toStandardOutput_ ? "w+b" : "wb");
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

std::string OutputFile::OutputName() const { return toStandardOutput_ ? "standard output" : target_; }

bool OutputFile::CopyToStandardOutput(Failure& failure) {
    if (std::fflush(file_) != 0 || std::ferror(file_) || std::fseek(file_, 0, SEEK_SET) != 0)
        return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
    // Not the stream's own buffer, which it reads through.
    std::vector<char> copy(BufferBytes);
    for (;;) {
        const size_t got = std::fread(copy.data(), 1, copy.size(), file_);
        if (got == 0) break;
        if (std::fwrite(copy.data(), 1, got, stdout) != got) break;
    }
    if (std::ferror(file_) || std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(failure, "cannot write standard output: " + std::string(std::strerror(errno)));
    return true;
}

bool OutputFile::Restart(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), 0) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return Fail(failure, "cannot write " + OutputName() + ": " + std::strerror(errno));
    std::clearerr(file_);
    return true;
}

bool OutputFile::Commit(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    if (toStandardOutput_) {
        if (Interrupted()) {
            Discard();
            return Cancelled(failure);
        }
        const bool copied = CopyToStandardOutput(failure);
        Discard();
        return copied;
    }
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        Discard();
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(written ? errno : error));
    }
    if (Interrupted()) {
        Discard();
        return Cancelled(failure);
    }
    if (std::rename(temporary_.c_str(), real_.c_str()) != 0) {
        const int e = errno;
        Discard();
        return Fail(failure, "cannot replace " + target_ + ": " + std::strerror(e));
    }
    ForgetSecondInterruptFile();
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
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
        return false;
    }
    return output.Commit(failure);
}

}  // namespace quarl::tool
