include(GoogleTest)

# corvane_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#                  [RESOURCE_LOCK <name>])
# One GoogleTest program; every test in it carries the given CTest labels,
# so `ctest -L <label>` picks the module. Tests sharing a RESOURCE_LOCK never
# run at the same time (a well-known name on the one session bus, say).
function(corvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_core GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(extra)
  if(T_RESOURCE_LOCK)
    set(extra RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${extra})
endfunction()

# corvane_add_script_test(<name> LABELS <label>... COMMAND <cmd>...)
# A test that runs a program or script (end-to-end checks, peers).
function(corvane_add_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
