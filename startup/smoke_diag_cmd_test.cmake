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

# The built-in commands of subsystem 18 at the default codes: the test table
# (0x3001, 0x3040-0x3041, 0x3004) and the version-2 table (0x3002) are
# announced at start, and the test command's echo (sub-command 2) answers.
run(0 --diag-cmd 4B1201300200 --run-for 1000)
expect("diag table row class 0xff ssid 18 codes 0x3001-0x3001")
expect("diag table row class 0xff ssid 18 codes 0x3040-0x3041")
expect("diag table row class 0xff ssid 18 codes 0x3004-0x3004")
expect("diag table row class 0x80 ssid 18 codes 0x3002-0x3002")
expect("diag-cmd [4b 12 01 30 02 00] answer: rsp 4b ssid=18 cmd=0x3001 body=[02 00]")

# Sub-command 0 starts two stress tasks (kind 3 three times, kind 16 twice),
# whose message 0xF8004058 and log records print decoded; sub-command 12,
# mode 2 creates test buffer log 0x82 of 4096 bytes.
run(0 --msg-mask 7:0x1C --log-code 0x115F
    --diag-cmd 4B1201300000020000000300C8000300000000000000000000001000C800020000000000000000000000
    --diag-cmd 4B1201300C000282000000100000 --run-for 2000)
expect("diag ring msg index=0x80b")
expect("args=[0x3 0x0 0x3]")
expect("diag ring log 0x115f streams=0x1")
expect("answer: rsp 4b ssid=18 cmd=0x3001 body=[0c 00 02 82 00 00 00 10 00 00 00]")
expect("args=[0x82 0x1000]")

# The README's --msg-mask example, run as it is written there, prints the
# stress task's messages: shrunk ones (an index and its arguments) and
# formatted ones with their text, the text's line feed escaped.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../README.md" example REGEX "^\\./run\\.sh .*--msg-mask 7:0x1C")
list(LENGTH example example_count)
if(NOT example_count EQUAL 1)
  message(FATAL_ERROR "README.md holds ${example_count} lines with the --msg-mask 7:0x1C example, not 1")
endif()
string(REGEX REPLACE "^\\./run\\.sh +" "" example "${example}")
string(REGEX REPLACE " *#.*$" "" example "${example}")
separate_arguments(example UNIX_COMMAND "${example}")
run(0 ${example})
expect("diag ring msg index=0x80b")
expect("diag ring ext ssid=7 line=")
expect("MSG_SPRINTF_3 Iter 1 uid 1 num_iter 2\\n\" Diag_LSM_test")

# The ring-log commands at the default base 0x3100: list the logs, open
# "diagUlogDT" (log 1) and read its text (mode 0).
run(0 --diag-cmd 4B4D04310000000000000000 --diag-cmd 4B4D013164696167556C6F67445400
    --diag-cmd 4B4D0531010000000000000000 --run-for 1000)
expect("list: result 0")
expect("diagUlogDT")
expect("open: log 1 (opened)")
expect("read: status 0 (text)")

# A long answer prints whole, one prefixed line per line of its text: the
# 833-byte read of "TMS STARTUP" (open it, then read log 1 in mode 0).  Each
# answer is printed once, on the host's line.
run(0 --diag-cmd 4B4D0131544D53205354415254555000 --diag-cmd 4B4D0531010000000000000000
    --run-for 2000)
string(REGEX MATCH "read: status 0 \\(text\\), ([0-9]+) bytes\n((\\[root\\]   [^\n]*\n)*)" read "${out}")
set(read_bytes "${CMAKE_MATCH_1}")
string(REPLACE "[root]   " "" read_text "${CMAKE_MATCH_2}")
string(LENGTH "${read_text}" printed_bytes)
if(read_bytes STREQUAL "" OR read_bytes LESS 600 OR NOT printed_bytes EQUAL read_bytes)
  message(FATAL_ERROR "the read of ${read_bytes} bytes printed ${printed_bytes}\n${out}")
endif()
expect("Task sr_notif_worker started")
string(FIND "${out}" "diag rsp 4b ssid=77" twice)
if(NOT twice EQUAL -1)
  message(FATAL_ERROR "an answer to the host was also printed as the root domain's\n${out}")
endif()

# A packet still waiting when the run ends is named: 00 has no table, the
# second waits behind it.
run(0 --diag-cmd 00@100 --diag-cmd 4B1201300200 --run-for 1000)
expect("diag-cmd [00]: never sent, the run ended first")
expect("diag-cmd [4b 12 01 30 02 00]: never sent, the run ended first")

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
