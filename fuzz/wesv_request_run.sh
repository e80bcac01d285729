#!/usr/bin/env bash
# Builds the service framework's request fuzz target with clang (libFuzzer,
# ASan, UBSan) and runs it for a fixed time on the seeds of
# wesv_request_seeds.txt.
#   fuzz/wesv_request_run.sh [SECONDS]     (a positive whole number, default 60)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak, a
# fatal error or an answer that is not one response echoing the request's
# ids (the crashing input is left in the work directory).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${root}/fuzz/fuzz_lib.sh"
fuzz_seconds "$@"
work="${root}/build/fuzz"
corpus="${work}/wesv_request_corpus"
mkdir -p "${work}" "${corpus}"

# The service framework with its common handlers, the wex codec and the ping
# object, the capturing test transport and its recording service, and the
# tasks and platform stand-in the framework's wait objects run on.
fuzz_kernel_sources
fuzz_compile "${work}/fuzz_wesv_request" \
  "${root}/fuzz/wesv_request.cpp" \
  "${root}/fuzz/fatal_abort.cpp" \
  "${root}"/ipc/wesv/{wesv_client,wesv_register,wesv_request,wesv_send}.cpp \
  "${root}"/ipc/wesv/{wex_common_handler,wex_common_supported,wex_os_sig,wex_tables}.cpp \
  "${root}"/ipc/wesv/{wesv_test_fixture,wesv_test_transport}.cpp \
  "${root}"/ipc/wex/{wex_codec_decode,wex_codec_encode,wex_ping_service_object,wex_service_object}.cpp \
  "${kernel_sources[@]}" \
  "${root}"/tasks/{pax_attr,pax_record,pax_sigs,pax_task}.cpp \
  -lpthread

fuzz_seed_hex "${root}/fuzz/wesv_request_seeds.txt" "${corpus}"

cd "${work}"
./fuzz_wesv_request -max_len=70000 -max_total_time="${seconds}" -print_final_stats=1 "${corpus}"
