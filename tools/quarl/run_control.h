// Run control: interrupts (SIGINT, SIGTERM) and how they cancel the work
// in progress. The first interrupt asks the running filter call to stop
// (its next callback stores ErrAborted and refuses) and marks the run as
// interrupted, which every step looks at between rows; a second one
// removes the temporary output file registered here and ends the program
// at once.
#pragma once

#include <string>

#include "host/host.h"
#include "libquarl/quarl.h"
#include "tools/quarl/common.h"

namespace quarl::tool {

void InstallInterruptHandler();
bool Interrupted();
int InterruptSignal();  // the signal that interrupted the run, 0 if none
// Says "quarl: cancelled" and gives the exit status after an interrupt:
// 128 + the signal.
int CancelledExit();

// After a step failed: when an interrupt came, it is the reason, and
// `failure` says cancelled. Returns false.
bool CancelledIfInterrupted(Failure& failure);

// While alive, an interrupt cancels through this host's record, or this
// libquarl reader's read (quarl_reader_cancel).
class CancelThrough {
public:
    explicit CancelThrough(Host& host);
    explicit CancelThrough(quarl_reader* reader);
    ~CancelThrough();
    CancelThrough(const CancelThrough&) = delete;
    CancelThrough& operator=(const CancelThrough&) = delete;
};

// The file a second interrupt removes before the program ends (one at a
// time; a path too long for the handler's buffer is not kept).
void RemoveOnSecondInterrupt(const std::string& path);
void ForgetSecondInterruptFile();

}  // namespace quarl::tool
