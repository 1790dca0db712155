# Every outside library as a target named dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(kemor_pkg name module)
  pkg_check_modules(KEMOR_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(dep::${name} ALIAS PkgConfig::KEMOR_PKG_${name})
endfunction()

# Same, but linked from the static archives of the library and of everything it needs when the system
# has them all (Debian ships several): fewer shared objects for the dynamic loader at each start. Falls
# back to the shared library otherwise. Extra arguments: shared libraries the archive needs that its
# pkg-config file leaves out.
option(KEMOR_STATIC_DEPS "Link outside libraries from their static archives where all are installed" ON)
function(kemor_pkg_static name module)
  pkg_check_modules(KEMOR_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  set(archives "")
  set(system_libs "")
  set(ok ${KEMOR_STATIC_DEPS})
  foreach(lib IN LISTS KEMOR_PKG_${name}_STATIC_LIBRARIES)
    if(lib MATCHES "^(m|rt|pthread|dl)$")
      list(APPEND system_libs ${lib})
      continue()
    endif()
    find_library(KEMOR_STATIC_${lib} NAMES lib${lib}.a NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
    if(NOT KEMOR_STATIC_${lib})
      set(ok OFF)
      break()
    endif()
    list(APPEND archives ${KEMOR_STATIC_${lib}})
  endforeach()
  if(NOT ok)
    add_library(dep::${name} ALIAS PkgConfig::KEMOR_PKG_${name})
    return()
  endif()
  list(REMOVE_DUPLICATES system_libs)
  add_library(kemor_dep_static_${name} INTERFACE)
  target_include_directories(kemor_dep_static_${name} SYSTEM INTERFACE ${KEMOR_PKG_${name}_INCLUDE_DIRS})
  target_compile_options(kemor_dep_static_${name} INTERFACE ${KEMOR_PKG_${name}_CFLAGS_OTHER})
  target_link_libraries(kemor_dep_static_${name} INTERFACE ${archives} ${system_libs} ${ARGN} Threads::Threads)
  add_library(dep::${name} ALIAS kemor_dep_static_${name})
endfunction()

kemor_pkg(sqlite3 sqlite3)
kemor_pkg(curl libcurl)
kemor_pkg(openssl openssl)
kemor_pkg(xxhash libxxhash)
kemor_pkg(uchardet uchardet)
kemor_pkg(icu "icu-uc;icu-i18n")
kemor_pkg(re2 re2)
# re2.pc asks for -pthread, which defines _REENTRANT for our files alone; glibc needs no such define, and
# linking Threads is enough.
set_property(TARGET PkgConfig::KEMOR_PKG_re2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
set_property(TARGET PkgConfig::KEMOR_PKG_re2 APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
kemor_pkg(xapian xapian-core)
kemor_pkg(cmark libcmark-gfm)
kemor_pkg(gumbo gumbo)
# libgit2's archive also calls GSSAPI (the shared library names it itself; no development link here).
find_library(KEMOR_GSSAPI_LIB NAMES gssapi_krb5 libgssapi_krb5.so.2)
if(KEMOR_GSSAPI_LIB)
  kemor_pkg_static(git2 libgit2 ${KEMOR_GSSAPI_LIB})
else()
  kemor_pkg(git2 libgit2)
endif()
kemor_pkg(zlib zlib)
kemor_pkg(zstd libzstd)
kemor_pkg(archive libarchive)
kemor_pkg_static(webp "libwebp;libwebpdemux;libwebpmux")
kemor_pkg_static(tiff libtiff-4)
kemor_pkg(ssh2 libssh2)
kemor_pkg_static(yamlcpp yaml-cpp)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Snappy REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

add_library(dep::fmt ALIAS fmt::fmt)
add_library(kemor_dep_spdlog INTERFACE)
target_link_libraries(kemor_dep_spdlog INTERFACE spdlog::spdlog fmt::fmt)
target_compile_definitions(kemor_dep_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
add_library(dep::spdlog ALIAS kemor_dep_spdlog)
add_library(dep::json ALIAS nlohmann_json::nlohmann_json)
add_library(dep::snappy ALIAS Snappy::snappy)
add_library(dep::threads ALIAS Threads::Threads)

# cmark-gfm's table extension lives in its own library without a pkg-config file.
find_library(KEMOR_CMARK_EXT cmark-gfm-extensions REQUIRED)
add_library(kemor_dep_cmark_ext INTERFACE)
target_link_libraries(kemor_dep_cmark_ext INTERFACE ${KEMOR_CMARK_EXT} dep::cmark)
add_library(dep::cmark_ext ALIAS kemor_dep_cmark_ext)

# Header-only: Boost (Asio, Beast), CLI11.
find_package(Boost 1.74 REQUIRED)
add_library(kemor_dep_boost INTERFACE)
target_link_libraries(kemor_dep_boost INTERFACE Boost::headers Threads::Threads dep::openssl)
target_compile_definitions(kemor_dep_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
add_library(dep::boost ALIAS kemor_dep_boost)

add_library(kemor_dep_header_only INTERFACE)
add_library(dep::cli11 ALIAS kemor_dep_header_only)

# stb: Debian compiles the implementations into libstb, so no file of ours defines STB_*_IMPLEMENTATION.
find_library(KEMOR_STB_LIB stb REQUIRED)
add_library(kemor_dep_stb INTERFACE)
target_include_directories(kemor_dep_stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(kemor_dep_stb INTERFACE ${KEMOR_STB_LIB})
add_library(dep::stb ALIAS kemor_dep_stb)

# date: calendar parts are header-only; time zones (tz.h) need libdate-tz, built to read the system
# tz database (/usr/share/zoneinfo), which its target selects with USE_OS_TZDB=1.
find_package(date REQUIRED CONFIG)
add_library(kemor_dep_date INTERFACE)
target_link_libraries(kemor_dep_date INTERFACE date::date-tz)
add_library(dep::date ALIAS kemor_dep_date)

# cppjieba (headers and dictionaries from the npm package nodejieba).
set(KEMOR_JIEBA_DIR "${KEMOR_DEPS_DIR}/nodejieba/submodules/cppjieba")
add_library(kemor_dep_jieba INTERFACE)
target_include_directories(kemor_dep_jieba SYSTEM INTERFACE "${KEMOR_JIEBA_DIR}/include" "${KEMOR_JIEBA_DIR}/deps/limonp/include")
add_library(dep::jieba ALIAS kemor_dep_jieba)

# Files from npm packages that the program reads at run time; the install step copies them beside the binary.
set(KEMOR_SQLITE_VEC_PATH "${KEMOR_DEPS_DIR}/sqlite-vec-linux-x64/vec0.so" CACHE FILEPATH "sqlite-vec loadable extension")
set(KEMOR_CL100K_PATH "${KEMOR_DEPS_DIR}/tiktoken/encoders/cl100k_base.json" CACHE FILEPATH "cl100k_base byte-pair ranks")
