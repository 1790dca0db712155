# Compiler flags, build types, ccache, mold and sanitizers.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# CI: quick to build, still optimised enough for the tests to run fast.
# GCC's collector runs less often: a tenth less compile time for a quarter more memory per job.
set(CMAKE_C_FLAGS_CI "-O1 -g0" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_CI "-O1 -g0 --param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_CI "" CACHE STRING "" FORCE)
set(CMAKE_STATIC_LINKER_FLAGS_CI "" CACHE STRING "" FORCE)
mark_as_advanced(CMAKE_C_FLAGS_CI CMAKE_CXX_FLAGS_CI CMAKE_EXE_LINKER_FLAGS_CI CMAKE_STATIC_LINKER_FLAGS_CI)

if(KEMOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Leaks inside outside libraries, suppressed once by the library's name for every program of the build:
  # the file's lines become LeakSanitizer's default suppressions, compiled into each executable. The leak
  # stacks pass through libsqlite3, which has no frame pointers, so only the slow unwinder reaches the
  # library's frame.
  file(READ "${CMAKE_SOURCE_DIR}/cmake/lsan.supp" _kemor_lsan_supp)
  set(KEMOR_SANITIZER_SOURCES "${CMAKE_BINARY_DIR}/sanitizer/lsan_defaults.cpp")
  file(CONFIGURE OUTPUT "${KEMOR_SANITIZER_SOURCES}" CONTENT [==[// Generated from cmake/lsan.supp.
extern "C" const char* __lsan_default_suppressions() {
  return R"kemor(@_kemor_lsan_supp@)kemor";
}
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0:print_suppressions=0"; }
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
elseif(KEMOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KEMOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KEMOR_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Warnings for our own code only (third-party C sources get none). Sources are compiled in unity batches,
# where GCC takes every .cpp for a header and warns when a class uses a file-local type.
set(KEMOR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-subobject-linkage)
