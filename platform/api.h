// Linkage decorations for the filter's one export and for the functions it
// imports from the host's libraries.
#pragma once

#if defined(_WIN32)
// The filter's export table comes from filter/quarl.def. The host's libraries
// are not linked against: the filter looks their functions up by the names
// the host's compiler gave them (platform/host_libraries.h), and the
// stand-ins export exactly those names from .def files of their own, so
// nothing here is exported or imported by attribute.
#define QUARL_FILTER_EXPORT
#define QUARL_HOST_API
#define QUARL_VOBO_API
#else
// The filter is built with hidden visibility; only what is marked here is
// exported, and what it imports must be declared with default visibility.
#define QUARL_FILTER_EXPORT __attribute__((visibility("default")))
#define QUARL_HOST_API __attribute__((visibility("default")))
#define QUARL_VOBO_API __attribute__((visibility("default")))
#endif
