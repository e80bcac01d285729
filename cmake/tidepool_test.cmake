include(GoogleTest)

# The programs of the tests labelled concurrency: a run of that label alone
# (the TSan preset's) builds only these.  A test added with add_test and the
# label adds its program here itself.
add_custom_target(concurrency_tests)

# tp_add_test_suite(NAME name SOURCES ... [LIBS ...])
# One GoogleTest executable per folder; gtest_discover_tests runs every case
# in its own process under CTest, so once-only domain state never leaks
# between cases.  The shared main (cmake/test_main/) does the same when the
# program is run whole.
function(tp_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} tp_test_main)
  set(properties TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(concurrency_tests ${ARG_NAME})
  endif()
  # A CTest name is the GoogleTest name: parameterised cases are named by
  # tp::testing::CaseName (platform/testing/case_name.h), never by their
  # printed value, which for a table row is its bytes.
  gtest_discover_tests(${ARG_NAME} TEST_PREFIX "${ARG_NAME}." DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()

# tp_add_command_test(NAME name STATUS n [STDOUT regex] [STDERR regex]
#                     COMMAND program args...)
# Runs a program once as its user would (cmake/expect_run.cmake) and passes
# when it exits with status n and each given regex matches its stream.
function(tp_add_command_test)
  cmake_parse_arguments(ARG "" "NAME;STATUS;STDOUT;STDERR" "COMMAND" ${ARGN})
  set(checks -DSTATUS=${ARG_STATUS})
  foreach(stream STDOUT STDERR)
    if(DEFINED ARG_${stream})
      list(APPEND checks "-D${stream}=${ARG_${stream}}")
    endif()
  endforeach()
  add_test(NAME ${ARG_NAME}
    COMMAND ${CMAKE_COMMAND} ${checks} -P ${PROJECT_SOURCE_DIR}/cmake/expect_run.cmake
            -- ${ARG_COMMAND})
endfunction()
