// The output of one conversion: a temporary file beside the target,
// renamed over the target only when everything went well. A failure, or an
// interrupt, removes the temporary file and leaves the target as it was.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/quarl/common.h"

namespace quarl::tool {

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
    // Flushes, closes and renames the temporary file over the target;
    // refused once the run was interrupted.
    bool Commit(Failure& failure);
    // Removes the temporary file (nothing happens after Commit).
    void Discard();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, outlives file_
};

// Renames the temporary file over the target after `ok` work, else (or
// when the run was interrupted) removes it.
bool CommitOrDiscard(OutputFile& output, bool ok, Failure& failure);

}  // namespace quarl::tool
