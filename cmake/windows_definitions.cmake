# The Windows API level and header trims: every target that includes <windows.h> links
# tarv_windows_definitions (tarv_base passes it on to everything built on it). Empty elsewhere.
include_guard(GLOBAL)

add_library(tarv_windows_definitions INTERFACE)
if(WIN32)
  target_compile_definitions(tarv_windows_definitions INTERFACE
    _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()
