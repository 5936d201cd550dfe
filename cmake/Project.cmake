# Shared build settings and the small functions every unit uses to declare
# its library, tests, benchmarks and fuzz targets.

set(KCHD_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Wimplicit-fallthrough)
if(KCHD_WERROR)
  list(APPEND KCHD_WARNINGS -Werror)
endif()
add_compile_options(${KCHD_WARNINGS})
# GCC notes that passing 32-byte vectors changed ABI long ago. No vector type
# crosses a call boundary between separately built code here (the AVX2 paths
# inline everything), so the note is noise; its pragma form does not silence it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-psabi)
endif()

if(KCHD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(KCHD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KCHD_FUZZ needs clang")
  endif()
  # Coverage instrumentation for everything; only the fuzz executables link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Root of the source tree, for targets that reach shared test and bench helpers.
set(KCHD_ROOT ${CMAKE_SOURCE_DIR})

# kchd_library(NAME <target> [DEPS <targets>...])
# Every .cpp in the calling directory (and its x86/ subfolder, if any) is part of
# the library; the directory is its public include path. Product libraries build
# without exceptions or RTTI: allocation failures are reported as result codes.
function(kchd_library)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/x86/*.cpp)
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:include/kchd>)
  target_compile_options(${A_NAME} PRIVATE -fno-exceptions -fno-rtti)
  if(A_DEPS)
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  endif()
endfunction()

# kchd_test(NAME <exe> SOURCES <files>... LIBS <targets>...)
# One GoogleTest executable, registered with CTest as one test.
find_package(GTest QUIET)
function(kchd_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} kchd_testsupport GTest::gtest GTest::gtest_main)
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${A_NAME} PROPERTIES ENVIRONMENT
    "KCHD_CORPORA=${KCHD_CORPORA};KCHD_BIN=${CMAKE_BINARY_DIR}")
endfunction()

# kchd_bench(NAME <exe> SOURCES <files>... LIBS <targets>...)
function(kchd_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${KCHD_ROOT}/bench/common)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
endfunction()

# kchd_fuzz(NAME <exe> SOURCES <files>... LIBS <targets>... [INCLUDES <dirs>...])
# The executable is placed in <build>/fuzz/bin so the smoke run finds every target.
# With the tests, <exe>_replay runs the target without libFuzzer over its kept
# corpus and seeds (fuzz/corpus/<exe>, fuzz/seeds/<exe>) as the test fuzz_replay_<exe>.
function(kchd_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(includes ${KCHD_ROOT}/fuzz/common ${A_INCLUDES})
  if(KCHD_FUZZ)
    add_executable(${A_NAME} ${A_SOURCES})
    target_include_directories(${A_NAME} PRIVATE ${includes})
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
  endif()
  if(KCHD_TESTS)
    add_executable(${A_NAME}_replay ${A_SOURCES} ${KCHD_ROOT}/fuzz/common/replay_main.cpp
                   ${KCHD_ROOT}/fuzz/common/standin_mutate.cpp)
    target_include_directories(${A_NAME}_replay PRIVATE ${includes})
    target_link_libraries(${A_NAME}_replay PRIVATE ${A_LIBS})
    add_test(NAME fuzz_replay_${A_NAME} COMMAND ${A_NAME}_replay
             ${KCHD_ROOT}/fuzz/corpus/${A_NAME} ${KCHD_ROOT}/fuzz/seeds/${A_NAME})
  endif()
endfunction()

# The public conformance corpora live beside the project checkout.
get_filename_component(KCHD_CORPORA ${CMAKE_SOURCE_DIR}/../shared/corpora ABSOLUTE)
