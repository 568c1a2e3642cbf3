# Warning flags for the project's own code: link a target to tarv_warnings.
# Third-party headers come in through imported targets or SYSTEM include
# folders, so these flags never fire on them.
include_guard(GLOBAL)

option(TARV_WERROR "Treat warnings as errors" ON)

add_library(tarv_warnings INTERFACE)

set(_tarv_warn_c
  -Wall -Wextra -Wpedantic
  -Wimplicit-fallthrough -Wduplicated-cond -Wlogical-op -Wvla)
set(_tarv_warn_cxx -Wnon-virtual-dtor -Woverloaded-virtual)
if(TARV_WERROR)
  list(APPEND _tarv_warn_c -Werror
    # GCC 12 reports these falsely inside libstdc++ at -O2; keep them visible
    # but not fatal.
    -Wno-error=maybe-uninitialized -Wno-error=array-bounds
    -Wno-error=stringop-overflow -Wno-error=restrict)
endif()

# C and C++ only: resource files (windres) take no warning flags.
target_compile_options(tarv_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${_tarv_warn_c}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${_tarv_warn_cxx}>")
unset(_tarv_warn_c)
unset(_tarv_warn_cxx)
