// The output of one conversion: a temporary file beside the target,
// renamed over the target only when everything went well. A failure, or an
// interrupt, removes the temporary file and leaves the target as it was.
// A target that is a symbolic link is written through it: the temporary
// file goes beside the file it leads to and replaces that one. A file
// replaced keeps its permission bits. The target "-" is standard output:
// the data go to a temporary file without a name, copied out at the end,
// so that a failed conversion writes nothing.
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

    // Creates the temporary file in the target's real folder.
    bool Create(const std::string& target, Failure& failure);
    std::FILE* File() const { return file_; }
    // Empties the temporary file for another attempt.
    bool Restart(Failure& failure);
    // Flushes, closes and renames the temporary file over the target;
    // refused once the run was interrupted.
    bool Commit(Failure& failure);
    // Removes the temporary file (nothing happens after Commit).
    void Discard();

    // The target in messages: "standard output" for "-".
    std::string OutputName() const;

private:
    static constexpr size_t BufferBytes = 128 * 1024;
    bool CopyToStandardOutput(Failure& failure);

    std::string target_;
    std::string real_;  // where the rename goes
    bool toStandardOutput_ = false;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, outlives file_
};

// Renames the temporary file over the target after `ok` work, else (or
// when the run was interrupted) removes it.
bool CommitOrDiscard(OutputFile& output, bool ok, Failure& failure);

}  // namespace quarl::tool
