# Cross toolchain for the Windows target: mingw-w64 with POSIX threads
# (winpthreads), everything linked statically so the exe needs no DLL of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TARV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TARV_MINGW_TRIPLE}-windres)

# Search the mingw sysroot (and anything callers append) for headers and
# libraries, the host for programs.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TARV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
