// Interrupts and output files. A conversion writes into a temporary file
// beside its target and renames it over the target only when everything
// went well; a failure or Ctrl-C removes the temporary file and leaves the
// target as it was.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/host.h"
#include "tools/quarl/common.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

// SIGINT and SIGTERM: the first asks the running filter call to stop (its
// next callback stores ErrAborted and refuses) and marks the run as
// interrupted; a second one removes the current temporary file and ends the
// program at once.
void InstallInterruptHandler();
bool Interrupted();
int InterruptSignal();  // the signal that interrupted the run, 0 if none

// Hands the rows of a whole picture to `row(hostRow)` top to bottom (host
// rows count from the bottom), with progress and a look for Ctrl-C every
// `every` rows (a power of two). False when `row` fails or on an interrupt.
template <typename RowFn>
bool WriteRowsTopDown(const Image& image, const std::string& target, int32_t every, ProgressBar& progress,
                      Failure& failure, RowFn row) {
    progress.Start("writing " + target);
    for (int32_t y = 0; y < image.Height; ++y) {
        if ((y & (every - 1)) == 0) {
            if (Interrupted()) {
                failure = Failure{"cancelled", 0, true};
                return false;
            }
            progress.Update(int32_t(int64_t(y) * 100 / image.Height));
        }
        if (!row(image.Row(image.Height - 1 - y))) return false;
    }
    progress.Finish();
    return true;
}

// While alive, an interrupt cancels through this host's record.
class CancelThrough {
public:
    explicit CancelThrough(Host& host);
    ~CancelThrough();
    CancelThrough(const CancelThrough&) = delete;
    CancelThrough& operator=(const CancelThrough&) = delete;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file in the target's folder.
    bool Create(const std::string& target, Failure& failure);
    std::FILE* File() const { return file_; }
    // Empties the temporary file for another attempt.
    bool Restart(Failure& failure);
    // Flushes, closes and renames the temporary file over the target.
    bool Commit(Failure& failure);
    // Removes the temporary file (nothing happens after Commit).
    void Discard();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, outlives file_
};

}  // namespace quarl::tool
