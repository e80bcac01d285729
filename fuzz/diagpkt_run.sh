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
fuzz_diag_client_sources
fuzz_compile "${work}/fuzz_diagpkt" "${root}/fuzz/diagpkt.cpp" "${diag_client_sources[@]}" -lpthread

fuzz_seed_hex "${root}/fuzz/diagpkt_seeds.txt" "${corpus}"

cd "${work}"
./fuzz_diagpkt -max_len=4096 -max_total_time="${seconds}" -print_final_stats=1 "${corpus}"
