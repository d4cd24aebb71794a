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

bool OutputFile::Create(const std::string& target, Failure& failure) {
    Discard();
    target_ = target;
    std::string pattern = DirName(target) + "/." + BaseName(target) + ".quarl-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return Fail(failure, "cannot create a temporary file beside " + target + ": " + std::strerror(errno));
    temporary_ = name.data();
    RemoveOnSecondInterrupt(temporary_);
    // mkstemp makes the file private; give it the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        Discard();
        return Fail(failure, "cannot write " + target + ": " + std::strerror(errno));
    }
    // Large enough for few system calls, small enough to stay in the cache
    // (a buffer of megabytes is slower); not cleared, the stream fills it.
    constexpr size_t BufferBytes = 128 * 1024;
    if (buffer_ == nullptr) buffer_.reset(new char[BufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, BufferBytes);
    return true;
}

bool OutputFile::Restart(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), 0) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(errno));
    std::clearerr(file_);
    return true;
}

bool OutputFile::Commit(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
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
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
