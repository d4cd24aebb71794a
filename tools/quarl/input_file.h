// An input as the converter meets it: a path or "-" for standard input,
// its format found from its first bytes (or named with --from). Anything
// that cannot be read twice (standard input, a pipe, a terminal) is first
// copied to a temporary file: the filter seeks in an IMG file and asks for
// its size, and the format is found by looking at the start. That file is
// removed from its folder ($TMPDIR, else /tmp) as soon as it is made, so
// nothing stays behind; it takes as much disk as the input holds.
#pragma once

#include <string>

#include "tools/quarl/common.h"

namespace quarl::tool {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `arg` ("-": standard input). `from` Unknown: the format by
    // content (PNG signature, netpbm magic, else IMG for the filter to
    // judge). A file that starts like a format quarl does not read (JPEG,
    // GIF, text, ...: tools/quarl/signatures.h) is refused as that format,
    // and a name ending in .png or a netpbm extension on other content as
    // not that format, unless `contentOnly` (quarl info, which describes
    // whatever the content is).
    bool Open(const std::string& arg, FileKind from, Failure& failure, bool contentOnly = false);

    const std::string& Arg() const { return arg_; }    // as given
    const std::string& Path() const { return path_; }  // what the readers open
    FileKind Kind() const { return kind_; }

private:
    std::string arg_;
    std::string path_;
    FileKind kind_ = FileKind::Unknown;
    int spool_ = -1;  // the temporary copy's descriptor, or -1
};

// What messages call an input or output: "standard input" for "-".
std::string InputName(const std::string& arg);
std::string OutputName(const std::string& arg);

// The format of a file from its first bytes: Png, Pnm (any netpbm magic
// P1..P7), or Unknown.
FileKind KindOfContent(const unsigned char* head, size_t size);

}  // namespace quarl::tool
