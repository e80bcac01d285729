#!/usr/bin/env bash
# Builds everything and runs every test (CTest, each test in its own process).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
