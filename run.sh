#!/usr/bin/env bash
# Builds tidepool and runs it on its default configuration.  Options go to the
# stand-in kernel: --run-for MS ends the run after MS milliseconds, --trace
# prints every device call and router datagram, --ping-peer pings the ping
# service from a peer on node 1.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tidepool
exec build/default/startup/tidepool "$@"
