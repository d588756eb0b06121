# Helpers shared by the project's CMake files.

# Adds every direct subfolder of DIR that holds a CMakeLists.txt.
function(qel_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

function(qel_add_optional_subdir dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# The exit status of a test program that skipped every case it ran and
# checked nothing else; CTest reports such a test as skipped. The suite's
# GoogleTest main (tests/support/test_main.cpp) and pytest plugin
# (tests/python/skip_report.py) exit with it when the test's environment
# names it, and list every skipped case with its reason in any case.
set(QEL_TEST_SKIP_CODE 77)

# qel_test_properties(NAME name [LABELS ...] [TIMEOUT s] [ENV ...] [NO_ROOT])
# The properties of one CTest test of the suite: its labels, its time limit
# (120 s unless given), TZ=UTC and a private QEL_ROOT below the build tree
# (not with NO_ROOT; ENV may set its own), and the skip report's settings:
# the test's name and the skip status, which CTest takes as "skipped".
function(qel_test_properties)
  cmake_parse_arguments(T "NO_ROOT" "NAME;TIMEOUT" "LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "TZ=UTC")
  if(NOT T_NO_ROOT)
    list(APPEND env "QEL_ROOT=${CMAKE_BINARY_DIR}/test-root/${T_NAME}")
  endif()
  list(APPEND env "QEL_TEST_NAME=${T_NAME}" "QEL_SKIP_EXIT_CODE=${QEL_TEST_SKIP_CODE}" ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE ${QEL_TEST_SKIP_CODE}
    ENVIRONMENT "${env}")
endfunction()

# qel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...])
# One GoogleTest program run by CTest as one test, with the properties of
# qel_test_properties.
function(qel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qel_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  qel_test_properties(NAME ${T_NAME} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT} ENV ${T_ENV})
endfunction()
