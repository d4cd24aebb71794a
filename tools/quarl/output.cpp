/*
 * Writes a file under a temporary name and moves it to its target only when complete, so a failed
 * or cancelled run leaves the old target as it was. Create opens the temporary file, the caller
 * fills the stream, and Commit renames it or Discard removes it. The signal handler shares two
 * things with this code through file-level variables: the path of one pending temporary file and
 * the host that CancelThrough registered. A first interrupt asks for a stop, a second ends the
 * process.
 */
#include "tools/quarl/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace quarl::tool {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;
std::atomic<Host*> cancelHost{nullptr};
// The temporary file the second interrupt removes (async-signal-safe: a
// fixed buffer, read by unlink only).
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;

// A signal handler may use only lock-free atomics; one built on a lock could deadlock against the
// code it interrupted.
static_assert(std::atomic<Host*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
    // _exit runs no destructors, so the pending file is removed by hand. SIGINT is 2, which gives
    // exit status 130.
    if (interruptSignal != 0) {
        if (pendingSet) ::unlink(pendingPath);
        ::_exit(128 + signal);
    }
    interruptSignal = signal;
    if (Host* host = cancelHost.load()) host->CancelRequested.store(true);
}

void SetPending(const std::string& path) {
    // The flag is down while the buffer changes, so the handler doesn't unlink a half-copied path.
    // A path of 4096 characters or more leaves no room for the terminator and stays unregistered.
    pendingSet = 0;
    if (path.size() >= sizeof pendingPath) return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingSet = 1;
}

void ClearPending() { pendingSet = 0; }

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action;
    // Zeroed flags leave SA_RESTART off, so a blocked open, read or waitpid returns EINTR and its
    // loop can check Interrupted().
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interruptSignal != 0; }
int InterruptSignal() { return interruptSignal; }

CancelThrough::CancelThrough(Host& host) {
    // Carries over an interrupt that came before this host was registered.
    host.CancelRequested.store(Interrupted());
    cancelHost.store(&host);
}

// After this the handler no longer reaches the host, which may be destroyed next.
CancelThrough::~CancelThrough() { cancelHost.store(nullptr); }

bool OutputFile::Create(const std::string& target, Failure& failure) {
    // An object used again first drops the unfinished file it still holds.
    Discard();
    target_ = target;
    // The same folder keeps the later rename within one file system, where it can replace the
    // target in one step.
    std::string pattern = DirName(target) + "/." + BaseName(target) + ".quarl-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return Fail(failure, "cannot create a temporary file beside " + target + ": " + std::strerror(errno));
    temporary_ = name.data();
    SetPending(temporary_);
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
    // Must come before the first write to the stream, and the buffer must live until the stream is
    // closed.
    std::setvbuf(file_, buffer_.get(), _IOFBF, BufferBytes);
    return true;
}

bool OutputFile::Restart(Failure& failure) {
    if (file_ == nullptr) return Fail(failure, "no output file");
    // Pushes out buffered bytes before the cut; left in the buffer, they could land in the emptied
    // file.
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
    // The stream is gone even when fclose fails, so Discard must not close it again.
    file_ = nullptr;
    if (!written || !closed) {
        Discard();
        return Fail(failure, "cannot write " + target_ + ": " + std::strerror(written ? errno : error));
    }
    // The last point where an interrupt still keeps the old target.
    if (Interrupted()) {
        Discard();
        failure = Failure{"cancelled", 0, true};
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        Discard();
        return Fail(failure, "cannot replace " + target_ + ": " + std::strerror(e));
    }
    // Only after the rename, since until then the temporary file exists and a second interrupt
    // should remove it.
    ClearPending();
    temporary_.clear();
    return true;
}

// Does nothing when called again or after a successful Commit, as both members are then empty.
void OutputFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ClearPending();
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace quarl::tool
