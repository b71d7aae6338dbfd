# The static arm64 programs (the cross build of cmake/aarch64-linux-gnu.cmake):
# liborvik, orvik-capture, the VM test programs and benchmark programs. The
# host-only parts of the tree (core, simulation, unit tests, fuzzers) are
# not configured here.
#
#   ORVIK_PROGRAM_DIR   where the programs are written (mk/arm64.mk gives
#                       build-vm/arm64, the paths the VM harness copies)
#   ORVIK_CACHE         the cache of scripts/setup, for the arm64 GoogleTest
#
# A new program is one call of orvik_arm64_program in the CMakeLists.txt
# next to its sources (see tests/vm/CMakeLists.txt).

set(ORVIK_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin CACHE PATH "Directory of the static arm64 programs")
if(DEFINED ENV{ORVIK_CACHE} AND NOT "$ENV{ORVIK_CACHE}" STREQUAL "")
  set(orvik_cache_default $ENV{ORVIK_CACHE})
else()
  set(orvik_cache_default ${CMAKE_SOURCE_DIR}/.cache)
endif()
set(ORVIK_CACHE ${orvik_cache_default} CACHE PATH "Cache of scripts/setup (kernels, arm64 GoogleTest)")

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ORVIK_PROGRAM_DIR})
add_compile_options(-O2 -g0)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/quiet-static-link)

include(${CMAKE_CURRENT_LIST_DIR}/third-party.cmake)

# GoogleTest for arm64: static libraries extracted by scripts/setup.
set(orvik_gtest_config ${ORVIK_CACHE}/gtest-arm64/usr/lib/aarch64-linux-gnu/cmake/GTest)
find_package(GTest CONFIG REQUIRED PATHS ${orvik_gtest_config} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# orvik_arm64_program(<name> SOURCES <file>... [LIBS <target>...] [INCLUDES <dir>...])
# One static arm64 program in ORVIK_PROGRAM_DIR, warnings as errors, built
# by the default target (`make vm-progs`).
function(orvik_arm64_program name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Threads::Threads)
endfunction()

add_subdirectory(lib)
add_subdirectory(tools)
add_subdirectory(tests/vm)
add_subdirectory(bench/vm)
