# `cmake --install` puts the product under the prefix: the static libraries
# with their C headers (include/kchd), the programs, a CMake package
# (find_package(kchd) gives the imported targets kchd::kchd, kchd::encoding_sha1,
# ...) and one pkg-config file per library (kchd.pc, kchd-encoding_sha1.pc, ...):
# the component "development"; the programs, their manual pages and shell
# completion are the component "runtime" (cmake/Package.cmake makes a Debian
# package of each).
set(KCHD_VERSION ${PROJECT_VERSION})
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Library target -> its public header, in dependency order.
set(KCHD_INSTALLED_LIBRARIES
  features_cpu      features/features_cpu.h
  encoding_crc32    encodings/crc32/encoding_crc32.h
  encoding_sha1     encodings/sha1/encoding_sha1.h
  encoding_huffman  encodings/huffman/encoding_huffman.h
  encoding_deflate  encodings/deflate/encoding_deflate.h
  encoding_kzstd    encodings/kzstd/encoding_kzstd.h
  k7z_lzma          formats/lzma/k7z_lzma.h
  kflac             formats/flac/kflac.h
  kchd              chd/kchd.h)

set(kchd_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(libraries)
list(LENGTH KCHD_INSTALLED_LIBRARIES n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET KCHD_INSTALLED_LIBRARIES ${i} lib)
  list(GET KCHD_INSTALLED_LIBRARIES ${j} header)
  list(APPEND libraries ${lib})
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kchd COMPONENT development)

  # pkg-config: the library, the libraries it needs, and the C++ runtime that
  # static C++ libraries bring into a C program.
  set(pc_name kchd-${lib})
  if(lib STREQUAL "kchd")
    set(pc_name kchd)
  endif()
  set(requires "")
  get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
  if(deps)
    foreach(dep IN LISTS deps)
      string(APPEND requires " kchd-${dep}")
    endforeach()
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc.in
"prefix=@CMAKE_INSTALL_PREFIX@
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/kchd

Name: ${pc_name}
Description: ${lib} from the CHD image libraries (static)
Version: ${KCHD_VERSION}
Requires:${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l${lib} -lstdc++ -lm
")
  # The prefix is only known at install time.
  install(CODE "configure_file(${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc.in
                               ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc @ONLY)
                file(INSTALL ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc
                     DESTINATION \${CMAKE_INSTALL_PREFIX}/${kchd_pc_dir})" COMPONENT development)
endforeach()

# Libraries with a second public header.
install(FILES formats/lzma/k7z_lzma_enc.h formats/flac/kflac_enc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kchd
        COMPONENT development)

install(TARGETS ${libraries} EXPORT kchdTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kchd)
install(EXPORT kchdTargets NAMESPACE kchd:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kchd COMPONENT development)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kchdConfig.cmake.in
"@PACKAGE_INIT@
include(\"\${CMAKE_CURRENT_LIST_DIR}/kchdTargets.cmake\")
check_required_components(kchd)
")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/kchdConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/kchdConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kchd)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kchdConfigVersion.cmake
                                 VERSION ${KCHD_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kchdConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kchdConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kchd COMPONENT development)

# The programs with their manual pages (the version and date filled in here)
# and their shell completion, where Debian's bash-completion and zsh look.
string(TIMESTAMP KCHD_MAN_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, fixes it
set(KCHD_PROGRAMS chd-reader chd-tool)
if(TARGET chd-mount)
  list(APPEND KCHD_PROGRAMS chd-mount)
endif()
set(KCHD_MANUAL_PAGES)
foreach(program IN LISTS KCHD_PROGRAMS)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/app/${program})
  configure_file(${dir}/${program}.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1 @ONLY)
  list(APPEND KCHD_MANUAL_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # chd-reader is started by programs, not typed: it has no completion.
  if(NOT program STREQUAL chd-reader)
    install(FILES app/chd-tool/chd-tool.bash RENAME ${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
    install(FILES ${dir}/_${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT runtime)
  endif()
endforeach()
