#!/usr/bin/env bash
# Runs every fuzz target for a fixed time (seconds, default 60 each), all at
# once (each is one process), and prints each target's output when it ends.
#   fuzz/run.sh [SECONDS]     (a positive whole number, default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=fuzz/fuzz_lib.sh
source "${here}/fuzz_lib.sh"
fuzz_seconds "$@"
logs="$(mktemp -d)"
trap 'rm -rf "${logs}"' EXIT
declare -A running
for target in "${here}"/*_run.sh; do
  name="$(basename "${target}" _run.sh)"
  bash "${target}" "${seconds}" > "${logs}/${name}" 2>&1 &
  running[${name}]=$!
done
failed=()
for name in "${!running[@]}"; do
  status=0
  wait "${running[${name}]}" || status=$?
  echo "== ${name} (${seconds} s): status ${status}"
  cat "${logs}/${name}"
  ((status == 0)) || failed+=("${name}")
done
if ((${#failed[@]})); then
  echo "fuzz/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
