include(GoogleTest)

# A sanitizer build runs every program several times slower (more on a busy
# machine): its tests get three times their time limit.
if(CORVANE_SANITIZE STREQUAL "")
  set(CORVANE_TEST_TIMEOUT_SCALE 1)
else()
  set(CORVANE_TEST_TIMEOUT_SCALE 3)
endif()

# corvane_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#                  [RESOURCE_LOCK <name>] [CORE <library>])
# One GoogleTest program; every test in it carries the given CTest labels,
# so `ctest -L <label>` picks the module. Tests sharing a RESOURCE_LOCK never
# run at the same time (a well-known name on the one session bus, say).
# CORE names what it links in place of the whole core.
function(corvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK;CORE" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_CORE)
    set(T_CORE corvane_core)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_CORE} GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${CORVANE_TEST_TIMEOUT_SCALE}")
  set(extra)
  if(T_RESOURCE_LOCK)
    set(extra RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # The list of a program's tests is written when it is built: found as
  # each ctest run starts instead, two runs started together after a
  # rebuild both rewrite it, and either may read it half written and miss
  # tests. A busy machine may be slow to start a program.
  math(EXPR discovery_timeout "60 * ${CORVANE_TEST_TIMEOUT_SCALE}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
  # The labels are set once the tests are found: discovery flattens a list
  # given in its PROPERTIES, so every label after the first was lost.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# corvane_add_script_test(<name> LABELS <label>... COMMAND <cmd>...)
# A test that runs a program or script (end-to-end checks, peers).
function(corvane_add_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${CORVANE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# corvane_test_paths(<target> <NAME>="<path>"...)
# Compile definitions naming a file or folder of the checkout or of the build
# folder. A path below either is defined as a call that finds it at run time
# (tests/common/test_paths.hpp, included into every source of the target), so
# the compile line holds no checkout path and the compiler cache serves the
# objects to every checkout; any other definition is passed on as it is.
function(corvane_test_paths target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE "SHELL:-include common/test_paths.hpp")
  foreach(def IN LISTS ARGN)
    if(def MATCHES "^([A-Za-z_][A-Za-z_0-9]*)=\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
      # The build folder may sit inside the checkout: it is tried first.
      foreach(root_kind build source)
        if(root_kind STREQUAL "build")
          set(root ${CMAKE_BINARY_DIR})
        else()
          set(root ${PROJECT_SOURCE_DIR})
        endif()
        string(FIND "${path}/" "${root}/" at)
        if(at EQUAL 0)
          file(RELATIVE_PATH rel ${root} ${path})
          target_compile_definitions(${target} PRIVATE "${name}=corvane_test_${root_kind}_path(\"${rel}\")")
          set(def "")
          break()
        endif()
      endforeach()
    endif()
    if(NOT def STREQUAL "")
      target_compile_definitions(${target} PRIVATE "${def}")
    endif()
  endforeach()
endfunction()

# corvane_add_runtime_test(<name> LABELS <label>... SOURCES <file>...)
# A GoogleTest program of the runtime's own. In a sanitizer build it links
# against the runtime and the floor it stands on (base, i18n, json, util:
# their includes reach nothing else, as test_layers checks), taken from the
# core's own list of sources and built with the sanitizer into a static
# library (only what the tests reach is linked), so that building these
# tests doesn't wait for the whole core.
function(corvane_add_runtime_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES" ${ARGN})
  if(CORVANE_SANITIZE STREQUAL "")
    corvane_add_test(${name} LABELS ${T_LABELS} SOURCES ${T_SOURCES})
    return()
  endif()
  if(NOT TARGET corvane_runtime_sanitized)
    get_directory_property(core_sources DIRECTORY ${PROJECT_SOURCE_DIR}/src DEFINITION CORE_SOURCES)
    list(FILTER core_sources INCLUDE REGEX "/src/(base|i18n|json|runtime|util)/[^/]+\\.cpp$")
    add_library(corvane_runtime_sanitized STATIC ${core_sources})
    target_include_directories(corvane_runtime_sanitized PUBLIC
      $<TARGET_PROPERTY:corvane_core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(corvane_runtime_sanitized PUBLIC
      $<TARGET_PROPERTY:corvane_core,INTERFACE_COMPILE_DEFINITIONS>)
    target_link_libraries(corvane_runtime_sanitized PUBLIC $<TARGET_PROPERTY:corvane_core,INTERFACE_LINK_LIBRARIES>)
  endif()
  corvane_add_test(${name} LABELS ${T_LABELS} SOURCES ${T_SOURCES} CORE corvane_runtime_sanitized)
endfunction()
