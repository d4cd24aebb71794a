// The picture libraries loaded when their format is used (x86-64 Linux):
// the converter and the gdk-pixbuf loader start without libpng, libjpeg,
// giflib, libtiff, libwebp, libdeflate and zlib, and load each by its
// SONAME the first time a file of its format is read or written, so that
// the system's copy, with its security fixes, is the one that decodes.
//
// Each reader and writer calls Load before its library's first function;
// then an absent library is a one-line failure ("cannot read the JPEG:
// libjpeg.so.62 is not installed (Debian package libjpeg62-turbo)") and
// not a failed start. Other builds (the page's, the sanitizers', the fuzz
// targets') link the libraries, and Load says yes.
#pragma once

#include "tools/imageio/failure.h"

namespace quarl::imageio::lazy {

enum class Library {
#define QUARL_LAZY_LIBRARY(id, file, package, format) id,
#define QUARL_LAZY_FUNCTION(id, name)
#include "tools/imageio/lazy/libraries.def"
#undef QUARL_LAZY_LIBRARY
#undef QUARL_LAZY_FUNCTION
};

#if defined(QUARL_LAZY_LIBRARIES)
// Loads `library` and binds all its functions, once; false with `failure`
// set to "cannot <doing>: ..." when it is not installed or lacks one of
// them. `doing`: "read the JPEG", "write the PNG". Safe from any thread.
bool Load(Library library, const char* doing, Failure& failure);
#else
inline bool Load(Library, const char*, Failure&) { return true; }
#endif

}  // namespace quarl::imageio::lazy
