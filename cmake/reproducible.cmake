# Byte-identical builds from the same sources, wherever and whenever they are built: no build
# paths (the source, build and dependency folders are mapped to fixed names) and no link time
# in the program's header. __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when it is set.
# On for releases (-DTARV_REPRODUCIBLE=ON); off for everyday builds, whose debug information
# keeps real paths for the debugger.
include_guard(GLOBAL)

option(TARV_REPRODUCIBLE "Build without paths or times in the output" OFF)

if(TARV_REPRODUCIBLE)
  # GCC tries the later maps first: the build folder may lie inside the source folder.
  set(_tarv_maps
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src"
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
  if(TARV_DEPS_DIR)
    list(APPEND _tarv_maps "-ffile-prefix-map=${TARV_DEPS_DIR}=deps")
  endif()
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${_tarv_maps}>")
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
  unset(_tarv_maps)
endif()
