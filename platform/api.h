// Linkage decorations for the filter's one export and for the functions it
// imports from the host's libraries.
#pragma once

#if defined(_WIN32)
#  define QUARL_FILTER_EXPORT
#  if defined(QUARL_BUILDING_TAVFLT)
#    define QUARL_HOST_API __declspec(dllexport)
#  else
#    define QUARL_HOST_API __declspec(dllimport)
#  endif
#  if defined(QUARL_BUILDING_VOBOUTL)
#    define QUARL_VOBO_API __declspec(dllexport)
#  else
#    define QUARL_VOBO_API __declspec(dllimport)
#  endif
#else
// The filter is built with hidden visibility; only what is marked here is
// exported, and what it imports must be declared with default visibility.
#  define QUARL_FILTER_EXPORT __attribute__((visibility("default")))
#  define QUARL_HOST_API __attribute__((visibility("default")))
#  define QUARL_VOBO_API __attribute__((visibility("default")))
#endif
