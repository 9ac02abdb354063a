# Cross build for Windows with Debian's MinGW-w64 (i686, POSIX threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(INKHAVEN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${INKHAVEN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${INKHAVEN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${INKHAVEN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${INKHAVEN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The x87 unit rounds through 80 bits; SSE2 gives the same float and double
# results as the 64-bit Linux build.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
