#!/usr/bin/env bash
# Builds the command-dispatch fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it for a fixed time on the seeds of diagpkt_seeds.txt.
#   fuzz/diagpkt_run.sh [SECONDS]     (a positive whole number, default 60)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak, a
# fatal error or a record the root domain cannot decode (the crashing input
# is left in the work directory).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${root}/fuzz/fuzz_lib.sh"
fuzz_seconds "$@"
work="${root}/build/fuzz"
corpus="${work}/diagpkt_corpus"
mkdir -p "${work}" "${corpus}"

# The dispatch path of the diagnostics client, and the platform stand-in with
# the simulated "/dev/diag" that answers it.
fuzz_compile "${work}/fuzz_diagpkt" \
  "${root}/fuzz/diagpkt.cpp" \
  "${root}/fuzz/fatal_abort.cpp" \
  "${root}/diagnostics/lsm/diag_dak_methods.cpp" \
  "${root}/diagnostics/lsm/diag_lsm_state.cpp" \
  "${root}/diagnostics/lsm/diag_lsm_ulog.cpp" \
  "${root}/diagnostics/pkt/diagpkt_dispatch.cpp" \
  "${root}/diagnostics/pkt/diagpkt_rsp.cpp" \
  "${root}/diagnostics/pkt/diagpkt_rsp_pool.cpp" \
  "${root}"/platform/{callback_loop,dak,kernel_clock,kernel_exit,kernel_identity}.cpp \
  "${root}"/platform/{kernel_memory,kernel_sync,kernel_threads,strings,vpx}.cpp \
  "${root}"/platform/rootdomain/{diag_driver,diag_driver_masks,diag_driver_ring}.cpp \
  "${root}"/platform/rootdomain/{diag_buffer_logs,diag_driver_listeners}.cpp \
  "${root}"/platform/rootdomain/{diag_decode_buflog,diag_decode_packets,diag_decode_records,diag_decode_ring}.cpp \
  -lpthread

fuzz_seed_hex "${root}/fuzz/diagpkt_seeds.txt" "${corpus}"

cd "${work}"
./fuzz_diagpkt -max_len=4096 -max_total_time="${seconds}" -print_final_stats=1 "${corpus}"
