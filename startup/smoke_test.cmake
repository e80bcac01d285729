# Runs tidepool for 300 ms and checks that it came up and ended cleanly.
execute_process(COMMAND ${TIDEPOOL} --run-for 300
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tidepool ended with ${status}\n${out}${err}")
endif()
foreach(expected "kernel up" "root blob registered, domain blob registered" "velo_exit status=0"
                 "start-up complete: every init group has run")
  string(FIND "${out}${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tidepool printed no '${expected}'\n${out}${err}")
  endif()
endforeach()
# The report goes to standard output, so that a pipe can filter it; the
# fatal-end line goes to standard error.
foreach(expected "[root] kernel up" "[root] start-up complete" "[velo] pd_dump_init")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "standard output holds no '${expected}'\n--- stdout:\n${out}--- stderr:\n${err}")
  endif()
endforeach()
if(NOT err STREQUAL "velo_exit status=0\n")
  message(FATAL_ERROR "standard error holds more than the end line:\n${err}")
endif()
# The kernel runtime registers the PDC upcalls before the domain's entry;
# group 1 opens the PDC driver once and starts UIST.
execute_process(COMMAND ${TIDEPOOL} --trace --run-for 300
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
string(FIND "${out}${err}" "[root] device tree:" entry)
foreach(method 144 145 146)
  string(FIND "${out}${err}" "h=4 <kernel> m=${method} (" at)
  if(at EQUAL -1 OR NOT at LESS entry)
    message(FATAL_ERROR "upcall method ${method} not registered before the entry\n${out}${err}")
  endif()
endforeach()
string(REGEX MATCHALL "/dak/pdcInt m=2 " pdc_opens "${out}${err}")
list(LENGTH pdc_opens pdc_open_count)
if(NOT pdc_open_count EQUAL 1)
  message(FATAL_ERROR "/dak/pdcInt opened ${pdc_open_count} times, not once\n${out}${err}")
endif()
string(FIND "${out}${err}" "callback thread UIST runs" at)
if(at EQUAL -1)
  message(FATAL_ERROR "UIST did not run\n${out}${err}")
endif()
# The root watchdog pings every second and each ping is reported back; the
# domain's dump region, name and subsystem-event listener reach the root, and
# the notifier registers the root client of the domain's node, reporting UP, and
# the domain asks the locator for its acknowledgement time-out.  The
# run leaves room for a slow start (sanitizer builds on a loaded machine).
execute_process(COMMAND ${TIDEPOOL} --trace --run-for 5000
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
foreach(expected "h=4 /dev/dog m=2 (" "/dev/dog m=258 () -> 0" "h=4 dump/ m=2 (0x"
                 "h=4 /dev/procinfo m=2 (" "/dev/procinfo m=256 (0x1 0x2 " "h=4 sys_m_listen/USER m=2 ("
                 "service locator: answered \"tms/servreg\" from offset 1"
                 "h=4 /dev/servnotif m=2 (" "servnotif 266: start-up root client 1 \"zel/modem/tidepool\""
                 "servnotif 265: root client 1 \"zel/modem/tidepool\" is 0x1fffffff"
                 "h=4 /dev/npa m=2 (" "/dev/npa m=256 (" "/dev/npa m=257 ("
                 "[root] npa: offers \"/clk/cpu\"" "[root] npa: thread npadak_evth")
  string(FIND "${out}${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tidepool --trace printed no '${expected}'\n${out}${err}")
  endif()
endforeach()
string(FIND "${out}${err}" "servnotif 266: start-up root client 1" listed)
string(FIND "${out}${err}" "servnotif 265: root client 1" reported)
if(NOT listed LESS reported)
  message(FATAL_ERROR "the root client was reported (265) before it was listed (266)\n${out}${err}")
endif()
# The resource graph makes one root-side resource per offered resource.
string(REGEX MATCHALL "/dev/npa m=282 \\(" resource_calls "${out}${err}")
list(LENGTH resource_calls resource_call_count)
if(NOT resource_call_count EQUAL 3)
  message(FATAL_ERROR "/dev/npa m=282 called ${resource_call_count} times, not 3\n${out}${err}")
endif()
execute_process(COMMAND ${TIDEPOOL} --bogus RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "usage:")
  message(FATAL_ERROR "a bad option must give the usage and status 2, got ${status}: ${err}")
endif()
execute_process(COMMAND ${TIDEPOOL} --config /nonexistent.cfgimg RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "cannot read configuration image")
  message(FATAL_ERROR "a missing --config image must fail with status 2, got ${status}: ${err}")
endif()
# A run whose end does not fit the clock would never end: refused at once.
foreach(ms 99999999999999 18446744073709551615 18446744073709551616)
  execute_process(COMMAND ${TIDEPOOL} --run-for ${ms}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status EQUAL 2 OR NOT err MATCHES "usage:")
    message(FATAL_ERROR "--run-for ${ms} must give the usage and status 2, got ${status}: ${err}")
  endif()
endforeach()
# A peer on node 1 reaches the ping service through the router: pong, the
# whole 8192-byte echo, then the burst's response and ten indications; the
# trace shows each datagram's wex header.  (Port 0x100 is the locator peer's, on node 2.)
execute_process(COMMAND ${TIDEPOOL} --run-for 3000 --ping-peer --trace
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
foreach(expected "pong \"pong\"" "8192 bytes echoed, intact"
                 "got wex response txn 3 msg 0x0023 payload 7"
                 "got wex indication txn 10 msg 0x0024 payload 37"
                 "burst of 10 indications complete"
                 "-> 1:0x101, 21 bytes: wex response txn 1 msg 0x0020 payload 14")
  string(FIND "${out}${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--ping-peer printed no '${expected}'\n${err}")
  endif()
endforeach()
