#!/usr/bin/env bash
# Runs every fuzz target for a fixed time (seconds, default 60 each).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-60}"
for target in "${here}"/*_run.sh; do
  echo "== $(basename "${target}" _run.sh) (${seconds} s)"
  bash "${target}" "${seconds}"
done
