# kemor_area(<area> DIRS <dir>... [DEPS <target>...] [EXCLUDE <dir>...])
#   One static library kemor_<area> from every .cpp/.c under src/<dir> (recursively) but those under an
#   EXCLUDE folder (which another area builds), and, when tests exist,
#   one GoogleTest executable kemor_<area>_test from every *_test.cpp under tests/<dir>, registered with ctest.
#   Benchmarks: every *_bench.cpp under bench/<dir> makes kemor_<area>_bench (build/bench/, not run by ctest).
#   Headers are included as "<dir>/<file>.h" relative to src/.
#
# Source files are found by globbing, so adding a file needs no CMake change.

set(KEMOR_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <unordered_map> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)

# The version, as a generated header: kemor_version.h defines KEMOR_VERSION.
configure_file("${CMAKE_SOURCE_DIR}/cmake/kemor_version.h.in" "${CMAKE_BINARY_DIR}/generated/kemor_version.h" @ONLY)
include_directories("${CMAKE_BINARY_DIR}/generated")

# One precompiled header shared by every target of ours (same flags everywhere, so it is reused).
add_library(kemor_pch STATIC "${CMAKE_SOURCE_DIR}/cmake/pch.cpp")
target_link_libraries(kemor_pch PUBLIC dep::fmt dep::json dep::threads)
target_precompile_headers(kemor_pch PRIVATE ${KEMOR_PCH_HEADERS})

function(kemor_use_pch target)
  target_precompile_headers(${target} REUSE_FROM kemor_pch)
  target_link_libraries(${target} PRIVATE kemor_pch)
endfunction()

function(kemor_area area)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(sources "")
  set(tests "")
  set(benches "")
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${dir}/*.c")
    list(APPEND sources ${s})
    file(GLOB_RECURSE t CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp")
    list(APPEND tests ${t})
    file(GLOB_RECURSE b CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/${dir}/*_bench.cpp")
    list(APPEND benches ${b})
  endforeach()
  foreach(dir IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${dir}/")
    list(FILTER tests EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/${dir}/")
    list(FILTER benches EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/bench/${dir}/")
  endforeach()
  set(lib kemor_${area})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${lib} PUBLIC ${A_DEPS} dep::fmt dep::json dep::threads)
    target_compile_options(${lib} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KEMOR_WARNINGS}>)
    kemor_use_pch(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${lib} INTERFACE ${A_DEPS} dep::fmt dep::json dep::threads)
  endif()
  if(KEMOR_BUILD_TESTS AND tests)
    kemor_test(${area} SOURCES ${tests} DEPS ${lib} ${A_TEST_DEPS})
  endif()
  if(KEMOR_BUILD_TESTS AND benches AND TARGET benchmark::benchmark)
    kemor_bench(${area} SOURCES ${benches} DEPS ${lib} ${A_TEST_DEPS})
  endif()
endfunction()

# kemor_bench(<name> SOURCES <file>... DEPS <target>...): one Google Benchmark executable in build/bench,
# built with the tests but never run by ctest (benchmarks are not timed tests).
function(kemor_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  set(exe kemor_${name}_bench)
  add_executable(${exe} ${B_SOURCES})
  target_link_libraries(${exe} PRIVATE ${B_DEPS} kemor_test_support benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  kemor_use_pch(${exe})
endfunction()

# kemor_test(<name> SOURCES <file>... DEPS <target>...): one GoogleTest executable, one ctest entry.
function(kemor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  set(exe kemor_${name}_test)
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_DEPS} kemor_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${exe} PRIVATE ${KEMOR_WARNINGS})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  kemor_use_pch(${exe})
  add_test(NAME ${name} COMMAND ${exe} --gtest_color=no WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  set(env "KEMOR_RES_DIR=${CMAKE_BINARY_DIR}/bin/res;KEMOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Tests that create vec0 tables: their leak stacks pass through libsqlite3, which has no frame
  # pointers, so only the slow unwinder reaches the suppressed frame.
  if(KEMOR_SANITIZE STREQUAL "address" AND name MATCHES "^(storage|transport)$")
    list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900)
endfunction()
