# Runs one program as its user would and checks how it ended:
#   cmake -DSTATUS=N [-DSTDOUT=REGEX] [-DSTDERR=REGEX] -P expect_run.cmake -- PROGRAM ARGS...
# The exit status must be N and each given regex must match its stream ("^$"
# asks for an empty one).  A program still running after a minute fails the
# check, so a refusal that stopped working cannot run on unbounded.
set(command "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 60)
list(JOIN command " " shown)
set(report "${shown}\n-- standard output:\n${out}-- standard error:\n${err}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "ended with ${status}, not ${STATUS}: ${report}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "standard output does not match '${STDOUT}': ${report}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "standard error does not match '${STDERR}': ${report}")
endif()
