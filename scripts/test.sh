#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test tree, the ThreadSanitizer tree of the
# thread tests and the Release tree, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DPELYX_SANITIZE=ON -DPELYX_TESTS=ON >/dev/null
cmake --build build/test -j"$jobs"

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DPELYX_TSAN=ON -DPELYX_TESTS=ON >/dev/null
cmake --build build/tsan -j"$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPELYX_TESTS=OFF -DPELYX_BENCHMARKS=ON >/dev/null
cmake --build build/release -j"$jobs"

(cd build/test && ctest --output-on-failure -j"$jobs" --timeout 600)
(cd build/tsan && ctest --output-on-failure -j"$jobs" --timeout 600)
