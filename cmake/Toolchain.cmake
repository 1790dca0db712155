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
set(CMAKE_C_FLAGS_CI "-O1 -g0" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_CI "-O1 -g0" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_CI "" CACHE STRING "" FORCE)
set(CMAKE_STATIC_LINKER_FLAGS_CI "" CACHE STRING "" FORCE)
mark_as_advanced(CMAKE_C_FLAGS_CI CMAKE_CXX_FLAGS_CI CMAKE_EXE_LINKER_FLAGS_CI CMAKE_STATIC_LINKER_FLAGS_CI)

if(KEMOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KEMOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KEMOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KEMOR_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Warnings for our own code only (third-party C sources get none). Sources are compiled in unity batches,
# where GCC takes every .cpp for a header and warns when a class uses a file-local type.
set(KEMOR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-subobject-linkage)
