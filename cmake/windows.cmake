# Libraries of the Windows cross build, under the target names the Linux build
# gets from find_package, so that modules link the same names on both.
#
# Header-only libraries come from Debian's /usr/include through a folder of
# links (adding /usr/include itself would pull in the Linux C headers); zlib
# from Debian's MinGW package; GoogleTest built from Debian's source package.
# Hashes and random bytes use Windows CNG, PNG writing stb (codec_windows.cpp).

add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# One self-contained program: no libstdc++, libgcc or winpthread DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

set(INKHAVEN_WIN_INCLUDE ${PROJECT_BINARY_DIR}/win-include)
file(MAKE_DIRECTORY ${INKHAVEN_WIN_INCLUDE})
foreach(entry nlohmann fmt boost CLI stb)
  if(NOT EXISTS ${INKHAVEN_WIN_INCLUDE}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${INKHAVEN_WIN_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()
# cpp-httplib in its header-only form, which scripts/setup.sh takes from
# Debian's source package (Debian's binary package is split for Linux).
set(INKHAVEN_WIN_HTTPLIB /var/cache/inkhaven-deps/httplib/httplib.h)
if(NOT EXISTS ${INKHAVEN_WIN_HTTPLIB})
  message(FATAL_ERROR "${INKHAVEN_WIN_HTTPLIB} is missing: run scripts/setup.sh")
endif()
file(CREATE_LINK ${INKHAVEN_WIN_HTTPLIB} ${INKHAVEN_WIN_INCLUDE}/httplib.h SYMBOLIC)

function(inkhaven_header_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${INKHAVEN_WIN_INCLUDE})
endfunction()

find_package(Threads REQUIRED)
inkhaven_header_target(nlohmann_json::nlohmann_json)
inkhaven_header_target(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
inkhaven_header_target(Boost::boost)
inkhaven_header_target(CLI11::CLI11)
inkhaven_header_target(httplib::httplib)
target_link_libraries(httplib::httplib INTERFACE ws2_32 crypt32)
inkhaven_header_target(PNG::PNG)
# SHA-256 and random bytes: CNG; Base64: CryptBinaryToString.
add_library(OpenSSL::Crypto INTERFACE IMPORTED GLOBAL)
target_link_libraries(OpenSSL::Crypto INTERFACE bcrypt crypt32)
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION /usr/${INKHAVEN_MINGW_TRIPLE}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES /usr/${INKHAVEN_MINGW_TRIPLE}/include)

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# It defines GTest::gtest, GTest::gmock and GTest::gtest_main itself.

# Our own sources build without a warning.
add_compile_options(-Werror)
# GCC 12 at -O3 for i686 sees the error inside an inlined std::expected as
# maybe uninitialized where every path sets it (convert.cpp's MapError): a
# false positive of that warning, left visible but not fatal in that file.
set_source_files_properties(src/convert/convert.cpp PROPERTIES COMPILE_OPTIONS -Wno-error=maybe-uninitialized)

# The Windows libraries the program's system calls live in.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lshell32 -lole32 -luser32 -ladvapi32 -lbcrypt -lcrypt32 -lws2_32 -lversion -lshlwapi -luuid ${CMAKE_CXX_STANDARD_LIBRARIES}")
