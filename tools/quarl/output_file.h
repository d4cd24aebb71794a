// The output of one conversion. What happens depends on what the target is:
//
// - A regular file, or none yet: the data go to a temporary file in the
//   target's folder, which replaces the target only when everything went
//   well. A failure, or an interrupt, leaves the target as it was. The
//   temporary file has no name while it is written (O_TMPFILE), so that
//   nothing is left behind even when the program is killed; it is linked
//   into the folder under a temporary name and renamed over the target at
//   the end. Where the file system has no unnamed files, it is a named
//   file ".NAME.quarl-XXXXXX" beside the target, removed on failure (but
//   left by a kill -9). A target that is a symbolic link is written
//   through it: the file it leads to is the one replaced. A file replaced
//   keeps its permission bits (and, where the system lets us, its owner
//   and group). An existing file without write permission is refused as
//   cp refuses it, unless `force`.
// - A FIFO or a character device (or a link to one): written into
//   directly, as cp does, without a temporary file and without a rename,
//   which would put a regular file in its place. What went into it cannot
//   be taken back: a failure after that says so.
// - A block device, a socket, a directory, a link that loops: refused
//   before anything is written.
// - "-", standard output: the data go to a temporary file without a name,
//   copied out at the end, so that a failed conversion writes nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

    // Gets ready to write `target`; `force` replaces a file without write
    // permission.
    bool Create(const std::string& target, bool force, Failure& failure);
    std::FILE* File() const { return file_; }
    // Empties the output for another attempt (a target written directly:
    // only while nothing has gone into it).
    bool Restart(Failure& failure);
    // Flushes, closes and puts the data in place; refused once the run was
    // interrupted.
    bool Commit(Failure& failure);
    // Drops the data not yet in place (nothing happens after Commit).
    void Discard();

    // The target in messages: "standard output" for "-".
    std::string OutputName() const;
    // The bytes that went into a target written directly.
    uint64_t BytesSent() const { return sent_; }
    // What the target written directly is ("a FIFO"), else "".
    const char* DirectKind() const { return directKind_; }

private:
    static constexpr size_t BufferBytes = 128 * 1024;
    enum class Way { None, Replace, Direct, StandardOutput };

    bool CreateReplacement(const std::string& existing, Failure& failure);
    bool OpenDirect(Failure& failure);
    bool LinkIntoFolder(Failure& failure);
    bool CopyToStandardOutput(Failure& failure);
    bool SetUpStream(int fd, Failure& failure);
    static ssize_t WriteDirect(void* self, const char* data, size_t size);
    static int CloseDirect(void* self);

    Way way_ = Way::None;
    std::string target_;
    std::string real_;       // the file the rename replaces
    std::string temporary_;  // the temporary file's name while it has one
    bool unnamed_ = false;   // the temporary file has no name yet
    int directFd_ = -1;
    const char* directKind_ = "";
    uint64_t sent_ = 0;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, outlives file_
};

// Puts the output in place after `ok` work, else (or when the run was
// interrupted) drops it; a failure after bytes went into a target written
// directly says so in `failure`.
bool CommitOrDiscard(OutputFile& output, bool ok, Failure& failure);

}  // namespace quarl::tool
