# Cross build for Windows with Debian's MinGW-w64 (i686, POSIX threads).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(INKHAVEN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
# The x87 unit rounds through 80 bits; SSE2 gives the same float and double
# results as the 64-bit Linux build.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
