# Third-party libraries under the same target names on both targets:
#   tarv::ssh      static libssh 0.11 (gcrypt backend) from the set-up cache
#   tarv::gcrypt   libgcrypt + libgpg-error (Linux: Debian's, through pkg-config)
#   tarv::zip      libzip, through its package file (Linux: Debian's; Windows: the static
#                  build in the cache, with zlib)
#   tarv::json     nlohmann/json, header only
#   tarv::stb      stb_image, header only: #include <stb_image.h>; one source
#                  file defines STB_IMAGE_IMPLEMENTATION before including it
#   tarv::curl     libcurl (Linux only)
#   GTest::gtest GTest::gmock GTest::gtest_main GTest::gmock_main
# The cache is made by scripts/setup.sh. Also defined here:
#   TARV_DEPS_DIR   cache root (default $ENV{TARV_DEPS}, else ~/.cache/tarvel-kit)
#   TARV_DEPS_PREFIX  ${TARV_DEPS_DIR}/linux or ${TARV_DEPS_DIR}/windows
#   TARV_WINE_RUN   scripts/wine-run, the emulator of the Windows target
#   TARV_PYTHON     Debian's python3 (not a pyenv shim)
include_guard(GLOBAL)

if(WIN32)
  set(_tarv_plat windows)
else()
  set(_tarv_plat linux)
endif()

if(NOT "$ENV{TARV_DEPS}" STREQUAL "")
  set(_tarv_deps_default "$ENV{TARV_DEPS}")
else()
  set(_tarv_deps_default "$ENV{HOME}/.cache/tarvel-kit")
endif()
set(TARV_DEPS_DIR "${_tarv_deps_default}" CACHE PATH
  "Cache of third-party builds made by scripts/setup.sh")
set(TARV_DEPS_PREFIX "${TARV_DEPS_DIR}/${_tarv_plat}")

cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE _tarv_cmake_dir)
cmake_path(GET _tarv_cmake_dir PARENT_PATH _tarv_root)
set(TARV_WINE_RUN "${_tarv_root}/scripts/wine-run" CACHE FILEPATH "Runs a Windows program under Wine")
set(TARV_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter for build and test scripts")

foreach(_f lib/libssh.a include/libssh/libssh.h)
  if(NOT EXISTS "${TARV_DEPS_PREFIX}/${_f}")
    message(FATAL_ERROR "${TARV_DEPS_PREFIX}/${_f} is missing: run make setup "
      "(with the same TARV_DEPS) first")
  endif()
endforeach()

find_package(Threads REQUIRED)

# Finds a library file by exact file name; fails when it is missing.
function(_tarv_find_lib var)
  find_library(${var} NAMES ${ARGN} NO_CACHE)
  if(NOT ${var})
    message(FATAL_ERROR "library ${ARGN} not found: run make setup")
  endif()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# --- gcrypt ---------------------------------------------------------------
# Linux: Debian's pkg-config files, which carry the shared libraries' link interface. Windows:
# by hand, as the exe links libgcrypt and libgpg-error statically and pkg-config's imported
# targets leave out the Libs.private (ws2_32, advapi32) that a static link needs.
if(WIN32)
  add_library(tarv::gpg_error UNKNOWN IMPORTED)
  add_library(tarv::gcrypt UNKNOWN IMPORTED)
  _tarv_find_lib(_tarv_gpg_error libgpg-error.a)
  _tarv_find_lib(_tarv_gcrypt libgcrypt.a)
  set_target_properties(tarv::gpg_error PROPERTIES
    IMPORTED_LOCATION "${_tarv_gpg_error}"
    INTERFACE_LINK_LIBRARIES "ws2_32;advapi32")
  set_target_properties(tarv::gcrypt PROPERTIES
    IMPORTED_LOCATION "${_tarv_gcrypt}"
    INTERFACE_LINK_LIBRARIES tarv::gpg_error)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TARV_GCRYPT REQUIRED IMPORTED_TARGET libgcrypt gpg-error)
  add_library(tarv::gcrypt ALIAS PkgConfig::TARV_GCRYPT)
endif()

# --- libssh ---------------------------------------------------------------
add_library(tarv::ssh STATIC IMPORTED)
set_target_properties(tarv::ssh PROPERTIES
  IMPORTED_LOCATION "${TARV_DEPS_PREFIX}/lib/libssh.a"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${TARV_DEPS_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS LIBSSH_STATIC)
if(WIN32)
  set_property(TARGET tarv::ssh PROPERTY INTERFACE_LINK_LIBRARIES
    tarv::gcrypt Threads::Threads ws2_32 shlwapi)
else()
  set_property(TARGET tarv::ssh PROPERTY INTERFACE_LINK_LIBRARIES
    tarv::gcrypt Threads::Threads)
endif()

# --- libzip ---------------------------------------------------------------
# Through libzip's own package file: Debian's on Linux, the static build's in the cache on
# Windows. The static one names ZLIB::ZLIB without finding it and leaves out ZIP_STATIC, without
# which <zip.h> declares every function as a DLL import; both are added here.
if(WIN32)
  # The exe carries zlib inside: the static library, never the import one of zlib1.dll.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(libzip CONFIG REQUIRED
    PATHS "${TARV_DEPS_PREFIX}/lib/cmake/libzip"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
else()
  find_package(libzip CONFIG REQUIRED)
endif()
add_library(tarv::zip ALIAS libzip::zip)

# --- header-only: nlohmann/json, stb_image ----------------------------------
# The cross compiler does not search /usr/include, and adding it whole would
# bring in glibc's headers; a folder of links exposes just these two.
if(WIN32)
  set(_tarv_hdr "${CMAKE_BINARY_DIR}/tarv-system-include")
  file(MAKE_DIRECTORY "${_tarv_hdr}")
  foreach(_d nlohmann stb)
    if(NOT EXISTS "/usr/include/${_d}")
      message(FATAL_ERROR "/usr/include/${_d} is missing: run make setup")
    endif()
    if(NOT EXISTS "${_tarv_hdr}/${_d}")
      file(CREATE_LINK "/usr/include/${_d}" "${_tarv_hdr}/${_d}" SYMBOLIC)
    endif()
  endforeach()
else()
  set(_tarv_hdr /usr/include)
  foreach(_d nlohmann/json.hpp stb/stb_image.h)
    if(NOT EXISTS "/usr/include/${_d}")
      message(FATAL_ERROR "/usr/include/${_d} is missing: run make setup")
    endif()
  endforeach()
endif()
add_library(tarv::json INTERFACE IMPORTED)
set_target_properties(tarv::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_tarv_hdr}")
add_library(tarv::stb INTERFACE IMPORTED)
set_target_properties(tarv::stb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_tarv_hdr}/stb")

# --- curl (Linux only; Windows uses WinHTTP) --------------------------------
if(NOT WIN32)
  find_package(CURL REQUIRED)
  add_library(tarv::curl INTERFACE IMPORTED)
  set_target_properties(tarv::curl PROPERTIES INTERFACE_LINK_LIBRARIES CURL::libcurl)
endif()

# --- GoogleTest -------------------------------------------------------------
if(WIN32)
  find_package(GTest CONFIG REQUIRED
    PATHS "${TARV_DEPS_PREFIX}/lib/cmake/GTest"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  find_package(GTest REQUIRED)
endif()
foreach(_t GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET ${_t})
    message(FATAL_ERROR "GoogleTest target ${_t} not found")
  endif()
endforeach()

# --- running Windows programs -----------------------------------------------
# Tests and other programs of the Windows target run through wine-run, with
# trixie's Wine 10 in the root that scripts/setup.sh makes in the cache. The
# prefix lives in the cache unless TARV_WINEPREFIX is set (in the
# environment when ctest runs, e.g. a test's ENVIRONMENT property).
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/env;TARV_DEPS=${TARV_DEPS_DIR};${TARV_WINE_RUN}")
endif()

unset(_tarv_plat)
unset(_tarv_deps_default)
unset(_tarv_hdr)
