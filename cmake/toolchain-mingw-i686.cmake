# Cross-build for 32-bit Windows with Debian's MinGW-w64 (posix thread
# model: googletest needs std::mutex). Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUARL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL is needed beside our programs and libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Tests and gtest's test discovery run under Wine, through a wrapper that
# drops the CR of the Windows line ends.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
