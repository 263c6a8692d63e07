# CMake toolchain file: 64-bit Windows executables, cross-built on Debian 12
# with MinGW-w64 (the posix thread model, for std::thread and std::mutex).
#
#   cmake -S . -B build-windows/quavelin \
#         -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-x86_64.cmake
#
# Libraries are looked for in the MinGW-w64 system root and in the prefix that
# windows/build-deps.sh fills (default: build-windows/deps beside this folder;
# another one with -DQUAVELIN_WINDOWS_DEPS=DIR). Everything there is a static
# library, so every executable links statically and needs no DLL beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUAVELIN_WINDOWS_DEPS)
  get_filename_component(QUAVELIN_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps"
                         ABSOLUTE)
endif()
set(QUAVELIN_WINDOWS_DEPS "${QUAVELIN_WINDOWS_DEPS}" CACHE PATH
    "Prefix holding the static Windows builds of SQLite, libxml2, libcurl, ICU and TagLib")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUAVELIN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${QUAVELIN_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (used by FindLibXml2 and for TagLib) sees the prefix's .pc files, never Debian's own.
set(ENV{PKG_CONFIG_LIBDIR} "${QUAVELIN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The prefix's headers declare DLL imports unless told that the libraries are
# static; FindLibXml2, FindICU and TagLib's taglib.pc do not say so themselves
# (libcurl's package file does, and saying it twice is harmless).
set(static_defines "-DCURL_STATICLIB -DLIBXML_STATIC -DU_STATIC_IMPLEMENTATION -DTAGLIB_STATIC")
set(CMAKE_C_FLAGS_INIT "${static_defines}")
set(CMAKE_CXX_FLAGS_INIT "${static_defines}")
# libgcc, libstdc++ and winpthread go into the executable too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
