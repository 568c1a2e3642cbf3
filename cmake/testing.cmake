# tarv_add_test(NAME <name> SOURCES <src...> [LIBS <lib...>]
#               [LABELS <label...>] [RESOURCE_LOCK <lock...>]
#               [TIMEOUT <seconds>] [CASE_LIMIT <seconds>] [LINUX_ONLY]
#               [WRAPPER <command...>])
# Builds one GoogleTest executable (with gmock and the project's test main)
# and registers it as one ctest test. TIMEOUT bounds the whole program
# (default 300 s); CASE_LIMIT bounds each case (default 120 s), and a case
# that runs over it is named with its last noted step before the program
# ends, which ctest's own time-out would not say. On the Windows target the test runs under Wine
# through the cross-compiling emulator; LINUX_ONLY leaves it out there.
# WRAPPER runs the test through a fixture command that starts its peers and
# then the test (emulator included) as its last arguments.
include_guard(GLOBAL)

enable_testing()

# The start of a WRAPPER that runs a test beside a fresh relay stand-in (tests/relay/with-relay),
# and the lock such a test takes. The relay is the Linux tarvel-relay: this tree's own, or on the
# Windows target the one the session stories' Linux side build makes.
if(WIN32)
  set(TARV_WITH_RELAY ${TARV_PYTHON} ${PROJECT_SOURCE_DIR}/tests/relay/with-relay
      --side-builds ${CMAKE_BINARY_DIR}/windows-session)
  set(TARV_WITH_RELAY_LOCK windows-session-side)
else()
  set(TARV_WITH_RELAY ${TARV_PYTHON} ${PROJECT_SOURCE_DIR}/tests/relay/with-relay
      --relay-program $<TARGET_FILE:tarvel-relay>)
  set(TARV_WITH_RELAY_LOCK "")
endif()

# Every Windows test runs in one Wine server session that the run starts first and ends last.
if(WIN32 AND NOT TARGET _tarv_wine_session_marker)
  add_custom_target(_tarv_wine_session_marker)
  add_test(NAME wine_session_start COMMAND "${TARV_WINE_RUN}" --session-start)
  add_test(NAME wine_session_stop COMMAND "${TARV_WINE_RUN}" --session-stop)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
endif()

function(tarv_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "LINUX_ONLY" "NAME;TIMEOUT;CASE_LIMIT"
    "SOURCES;LIBS;LABELS;RESOURCE_LOCK;WRAPPER")
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "tarv_add_test: NAME and SOURCES are required")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarv_add_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_LINUX_ONLY AND WIN32)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_CASE_LIMIT)
    set(T_CASE_LIMIT 120)
  endif()
  if(NOT T_CASE_LIMIT LESS T_TIMEOUT)
    message(FATAL_ERROR "tarv_add_test(${T_NAME}): CASE_LIMIT must be below TIMEOUT")
  endif()

  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarv_test_main tarv_warnings)

  if(T_WRAPPER)
    add_test(NAME ${T_NAME}
      COMMAND ${T_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TARV_CASE_LIMIT=${T_CASE_LIMIT}")
  if(WIN32)
    list(APPEND T_LABELS wine)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_session)
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
