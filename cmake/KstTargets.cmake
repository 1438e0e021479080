# Helpers that keep every folder's CMakeLists.txt to a line or two.
# Sources are picked up by glob so that adding a file needs no CMake edit.

set(KST_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Tests, fuzz replays and benchmarks build std::string and std::vector code that
# g++ 12 at -O3 reports with -Wrestrict and -Warray-bounds although it is sound
# (false positives in libstdc++'s inlined copies).
# Our libraries keep every warning; only these executables drop the two.
set(KST_TEST_WARNINGS ${KST_WARNINGS}
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict> $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)

# The test build compiles the engine at -O1 (ASan and UBSan on), which is
# where the tests spend their time. The code of the tests themselves (and of
# the fuzz replays and benchmarks built beside them) is mostly assertions
# and calls into the engine: at -O0 it compiles in less than half the time
# and runs hardly slower, which on a two-core machine is minutes of a cold
# build. KST_TEST_CODE_O0=OFF compiles it as the libraries are.
option(KST_TEST_CODE_O0 "Compile test, replay and benchmark code at -O0 in Debug builds" ON)
function(kst_test_code_options target)
  target_compile_options(${target} PRIVATE ${KST_TEST_WARNINGS})
  if(KST_TEST_CODE_O0)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

# kst_library(<target> [DEPS <targets...>])
# Builds every *.cpp of the calling folder into a static library whose
# headers are included by their path from the repository root.
function(kst_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE ${KST_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kst_test_folder(<folder relative to tests/> DEPS <targets...>)
# One test executable per folder, built from its *_test.cpp files; every
# GoogleTest case becomes a CTest test.
function(kst_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KST_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  kst_test_code_options(${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       PROPERTIES ENVIRONMENT "KST_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kst_bench(<name> DEPS <targets...>): one benchmark executable per source.
function(kst_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp")
  kst_test_code_options(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
