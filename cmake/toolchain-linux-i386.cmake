# Static 32-bit x86 Linux build with the system's g++ (Debian's multilib) and
# Debian's i386 library packages, run under qemu-i386 because this kernel runs
# no 32-bit programs. It is where the portable code meets what the shipped
# 32-bit Windows program has and the 64-bit builds do not: 32-bit size_t and
# pointers, no __int128, and SSE2 floating point in a 32-bit program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 as in the Windows build (the x87 unit rounds through 80 bits). File
# offsets and times are 64-bit on Windows; the same here, so that only what
# the press PCs really have narrower is narrower.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
# One self-contained program per target: qemu-i386 then needs no 32-bit
# loader or libraries of the host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# ctest runs each test program through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# pkg-config (which FindOpenSSL asks first) must name the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
