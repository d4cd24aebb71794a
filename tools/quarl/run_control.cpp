#include "tools/quarl/run_control.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace quarl::tool {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;
std::atomic<Host*> cancelHost{nullptr};
std::atomic<quarl_reader*> cancelReader{nullptr};
// The temporary file the second interrupt removes (async-signal-safe: a
// fixed buffer, read by unlink only).
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;

static_assert(std::atomic<Host*>::is_always_lock_free);
static_assert(std::atomic<quarl_reader*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
    if (interruptSignal != 0) {
        if (pendingSet) ::unlink(pendingPath);
        ::_exit(128 + signal);
    }
    interruptSignal = signal;
    if (Host* host = cancelHost.load()) host->CancelRequested.store(true);
    // An atomic store, as safe in a signal handler as the one above.
    if (quarl_reader* reader = cancelReader.load()) quarl_reader_cancel(reader);
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file size limit (ulimit -f) makes a write fail with EFBIG, which
    // the output reports and cleans up after, instead of ending the
    // program with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() { return interruptSignal != 0; }
int InterruptSignal() { return interruptSignal; }

int CancelledExit() {
    std::fprintf(stderr, "quarl: cancelled\n");
    return 128 + InterruptSignal();
}

bool CancelledIfInterrupted(Failure& failure) {
    if (Interrupted()) Cancelled(failure);
    return false;
}

CancelThrough::CancelThrough(Host& host) {
    host.CancelRequested.store(Interrupted());
    cancelHost.store(&host);
}

CancelThrough::CancelThrough(quarl_reader* reader) {
    // (A read clears the reader's request as it starts; one that came
    // before is seen by the progress callback, through Interrupted().)
    if (Interrupted()) quarl_reader_cancel(reader);
    cancelReader.store(reader);
}

CancelThrough::~CancelThrough() {
    cancelHost.store(nullptr);
    cancelReader.store(nullptr);
}

void RemoveOnSecondInterrupt(const std::string& path) {
    pendingSet = 0;
    if (path.size() >= sizeof pendingPath) return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingSet = 1;
}

void ForgetSecondInterruptFile() { pendingSet = 0; }

}  // namespace quarl::tool
