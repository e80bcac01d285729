#!/usr/bin/env bash
# Builds the stress-start fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it for a fixed time on the seeds of stress_start_seeds.txt.
#   fuzz/stress_start_run.sh [SECONDS]     (a positive whole number, default 60)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak, a
# fatal error or a record the root domain cannot decode (the crashing input
# is left in the work directory).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${root}/fuzz/fuzz_lib.sh"
fuzz_seconds "$@"
work="${root}/build/fuzz"
corpus="${work}/stress_start_corpus"
mkdir -p "${work}" "${corpus}"

# The stress-start parser and the response path of the diagnostics client,
# with the platform stand-in and the simulated "/dev/diag" that answers it.
fuzz_diag_client_sources
fuzz_compile "${work}/fuzz_stress_start" \
  "${root}/fuzz/stress_start.cpp" \
  "${root}/diagnostics/stress/diag_lsm_stress_start.cpp" \
  "${root}/core/osal/queue.cpp" \
  "${diag_client_sources[@]}" \
  -lpthread

fuzz_seed_hex "${root}/fuzz/stress_start_seeds.txt" "${corpus}"

cd "${work}"
./fuzz_stress_start -max_len=4097 -max_total_time="${seconds}" -print_final_stats=1 "${corpus}"
