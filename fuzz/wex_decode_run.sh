#!/usr/bin/env bash
# Builds the wex decoder fuzz target with clang (libFuzzer, ASan, UBSan) and
# runs it for a fixed time on the seeds of wex_decode_seeds.txt.
#   fuzz/wex_decode_run.sh [SECONDS]     (a positive whole number, default 60)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or
# a broken round trip (the crashing input is left in the work directory).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${root}/fuzz/fuzz_lib.sh"
fuzz_seconds "$@"
work="${root}/build/fuzz"
corpus="${work}/wex_decode_corpus"
mkdir -p "${work}" "${corpus}"

fuzz_compile "${work}/fuzz_wex_decode" \
  "${root}/fuzz/wex_decode.cpp" \
  "${root}/ipc/wex/wex_codec_decode.cpp" \
  "${root}/ipc/wex/wex_codec_encode.cpp" \
  "${root}/ipc/wex/wex_ping_service_object.cpp" \
  "${root}/ipc/wex/wex_service_object.cpp" \
  "${root}/ipc/wex/wex_test_service.cpp"

# One seed per line: the selector and payload hex, as raw bytes.
fuzz_seed_hex "${root}/fuzz/wex_decode_seeds.txt" "${corpus}"

cd "${work}"
./fuzz_wex_decode -max_total_time="${seconds}" -print_final_stats=1 "${corpus}"
