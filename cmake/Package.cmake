# Debian packages of the installed tree, one per install component:
#   cpack -G DEB --config build/CPackConfig.cmake
# chd-tools (runtime): the three programs, their manual pages and shell
#   completion. dpkg-shlibdeps finds what the programs link (the C and C++
#   runtime, libfuse3-3 for chd-mount); chd-mount also needs fusermount3 from fuse3.
# libkchd-dev (development): the C headers, the static libraries, the CMake
#   package and the pkg-config files. A C program that links the static C++
#   libraries needs the C++ standard library to link against.
set(CPACK_PACKAGE_NAME kchd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description begins with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "kchd developers <kchd@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules run with the final prefix and DESTDIR set to the staging
# folder, so the pkg-config files name /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME chd-tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
if(TARGET chd-mount)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS fuse3)
endif()
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "CHD disc images: chd-tool, chd-mount and chd-reader
chd-tool describes, verifies and extracts CHD images (versions 1 to 5) and
packs and copies them as compressed version 5 images with its own codecs;
dat-check matches a collection against a DAT file. chd-mount shows the disc
inside an image as read-only files through FUSE. chd-reader serves an image's
decoded bytes to the program that started it.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkchd-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS libstdc++-dev)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "CHD disc images: C headers and static libraries
The CHD container library (versions 1 to 5, no I/O of its own) and its
codecs (DEFLATE, LZMA, FLAC, Zstandard, the CHD Huffman coder, CRCs, SHA-1)
as static libraries with C headers, a CMake package (find_package(kchd))
and pkg-config files.")

include(CPack)
