/*
 * Turns failures into one-line messages, maps file names to kinds and kinds to netpbm forms,
 * splits paths and supplies scratch files. A name's kind is found in steps: KindOfPath takes the
 * BaseName, cuts out what follows the last dot and hands it to KindOfName. convert joins DirName,
 * StemOf and ExtensionOf to build the target of --to. The functions share no state, and those that
 * can fail report it through their return value.
 */
#include "tools/quarl/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/error_codes.h"

namespace quarl::tool {

// Replaces the whole failure, an earlier aftermath included, and returns false so that a caller
// can write "return Fail(...)".
bool Fail(Failure& failure, std::string message, int32_t filterCode) {
    failure = Failure{std::move(message), filterCode, filterCode == ErrAborted};
    return false;
}

std::string DescribeFailure(const std::string& file, const Failure& failure) {
    std::string line = file + ": " + failure.Message;
    // Code 0 means that no filter code belongs to the failure, so the message stands alone.
    if (failure.Code != 0) {
        char code[160];
        // A long description is cut at 159 characters, which can lose the name and number after
        // it.
        std::snprintf(code, sizeof code, ": %s (%s %d)", ErrDescription(failure.Code), ErrName(failure.Code),
                      int(failure.Code));
        line.append(code);
    }
    if (!failure.Aftermath.empty()) line += "; " + failure.Aftermath;
    return line;
}

void ReportFailure(const std::string& file, const Failure& failure) {
    std::fprintf(stderr, "quarl: %s\n", DescribeFailure(file, failure).c_str());
}

namespace {
std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char above 127 can be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

FileKind KindOfName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "img") return FileKind::Img;
    if (n == "png") return FileKind::Png;
    if (n == "pnm") return FileKind::Pnm;
    if (n == "pbm") return FileKind::Pbm;
    if (n == "pgm") return FileKind::Pgm;
    if (n == "ppm") return FileKind::Ppm;
    // The result alone cannot tell a .pam target from a .pnm one, so RunConvert tests the name
    // with IsPamPath.
    if (n == "pam") return FileKind::Pnm;  // read only; convert refuses it as a target
    return FileKind::Unknown;
}

FileKind KindOfPath(const std::string& path) {
    const std::string base = BaseName(path);
    const auto dot = base.find_last_of('.');
    // A leading dot starts a hidden file's name, not an extension: ".png" is Unknown, while
    // "a.b.PNG" gives "PNG" and so Png.
    if (dot == std::string::npos || dot == 0) return FileKind::Unknown;
    return KindOfName(base.substr(dot + 1));
}

const char* ExtensionOf(FileKind kind) {
    switch (kind) {
    case FileKind::Img: return ".img";
    case FileKind::Png: return ".png";
    case FileKind::Pnm: return ".pnm";
    case FileKind::Pbm: return ".pbm";
    case FileKind::Pgm: return ".pgm";
    case FileKind::Ppm: return ".ppm";
    case FileKind::Jpeg:
    case FileKind::Gif:
    case FileKind::Bmp:
    case FileKind::Tiff:
    case FileKind::Webp:
    case FileKind::Unknown: break;
    }
    // Empty for kinds that are never written; RunConvert skips the dot with + 1, which needs a
    // kind that has an extension.
    return "";
}

imageio::NetpbmForm NetpbmFormOf(FileKind kind) {
    switch (kind) {
    case FileKind::Pnm: return imageio::NetpbmForm::Pnm;
    case FileKind::Pbm: return imageio::NetpbmForm::Pbm;
    case FileKind::Pgm: return imageio::NetpbmForm::Pgm;
    case FileKind::Ppm: return imageio::NetpbmForm::Ppm;
    default: return imageio::NetpbmForm::None;
    }
}

FileKind KindOf(imageio::NetpbmForm form) {
    switch (form) {
    case imageio::NetpbmForm::Pnm: return FileKind::Pnm;
    case imageio::NetpbmForm::Pbm: return FileKind::Pbm;
    case imageio::NetpbmForm::Pgm: return FileKind::Pgm;
    case imageio::NetpbmForm::Ppm: return FileKind::Ppm;
    case imageio::NetpbmForm::None: break;
    }
    return FileKind::Unknown;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/a.png" would give an empty folder.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string StemOf(const std::string& path) {
    const std::string base = BaseName(path);
    const auto dot = base.find_last_of('.');
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".png" stays whole.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

int NamelessTemporaryFile(const std::string& purpose, Failure& failure) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#ifdef O_TMPFILE
    // A file that never has a name: one call, no entry made in the folder
    // and taken out again. Where the file system has none (or on any other
    // refusal) the named way below, whose refusal is the one reported.
    if (const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600); fd >= 0) return fd;
#endif
    const std::string pattern = folder + "/quarl-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable copy ending in NUL.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        Fail(failure, "cannot create a temporary file for " + purpose + " in " + folder + ": " + std::strerror(errno));
        return -1;
    }
    ::unlink(path.data());
    // The data lives until the descriptor is closed, which is up to the caller; RowSpool does it
    // in its destructor.
    return fd;
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

}  // namespace quarl::tool
