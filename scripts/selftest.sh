#!/usr/bin/env bash
# Builds the sanitized test tree's program pelyx and runs its self-test of the dataset library
# (pelyx --selftest --max-seconds SECONDS, default 600) in a fresh DIRECTORY (default
# build/selftest.work) that holds a copy of resources/; the log goes to standard output.
# Usage: ./scripts/selftest.sh [SECONDS] [DIRECTORY]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dir=${2:-build/selftest.work}
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DPELYX_SANITIZE=ON -DPELYX_TESTS=ON >/dev/null
cmake --build build/test -j"$(nproc)" --target pelyx_program >/dev/null
exec tests/pelyxcpp/selftest/pelyx_selftest_check.sh "$PWD/build/test/pelyxcpp/pelyx" \
  "$seconds" "$dir" "$PWD/resources"
