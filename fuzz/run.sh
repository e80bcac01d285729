#!/usr/bin/env bash
# Runs every fuzz target for a fixed time (seconds, default 60 each).
#   fuzz/run.sh [SECONDS]     (a positive whole number, default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${here}/fuzz_lib.sh"
fuzz_seconds "$@"
for target in "${here}"/*_run.sh; do
  echo "== $(basename "${target}" _run.sh) (${seconds} s)"
  bash "${target}" "${seconds}"
done
