# The whole domain with the host's command packets (--diag-cmd) and the
# version table entry the simulated root domain prints.
function(run expected_status)
  execute_process(COMMAND ${TIDEPOOL} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(out "${out}${err}" PARENT_SCOPE)
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR "tidepool ${ARGN} ended with ${status}, not ${expected_status}\n${out}${err}")
  endif()
endfunction()

function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tidepool printed no '${text}'\n${out}")
  endif()
endfunction()

run(0 --run-for 1000)
expect("smem item 469 (key 0xffff) write at 1408, 128 bytes: \"11:")

# Kind 1 is refused; the crash follows the second command at once.
run(70 --diag-cmd 4B25031201 --diag-cmd=4B2503120000 --run-for 30000)
expect("crash injection of image 0x12 refused: kind 1")
expect("text=\"Crash injected via Diag\"")

foreach(bad 4B2 4G25 4B25@ 4B25@1s)
  execute_process(COMMAND ${TIDEPOOL} --diag-cmd ${bad} RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 2 OR NOT err MATCHES "usage:")
    message(FATAL_ERROR "--diag-cmd ${bad} must give the usage and status 2, got ${status}: ${err}")
  endif()
endforeach()
