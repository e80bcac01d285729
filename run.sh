#!/usr/bin/env bash
# Builds tidepool and runs it on its default configuration.  Options go to the
# stand-in kernel: --run-for MS, --trace, --ping-peer, --diag-cmd HEX[@MS],
# --msg-mask SSID:MASK, --log-code CODE, --config IMAGE; `./run.sh --help`
# says what each does, README.md shows examples and what the output means.
# The report goes to standard output; the build's own output, errors and the
# end line go to standard error, so `./run.sh ... | grep npa` sees the report
# alone.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default --target tidepool >&2
exec build/default/startup/tidepool "$@"
