#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test tree, the ThreadSanitizer tree of the
# thread tests, the Release tree and the fuzz tree (clang), runs every test, then every fuzz
# target for a few seconds.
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

cmake -S . -B build/fuzz -DPELYX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  >/dev/null
cmake --build build/fuzz -j"$jobs"

(cd build/test && ctest --output-on-failure -j"$jobs" --timeout 600)
(cd build/tsan && ctest --output-on-failure -j"$jobs" --timeout 600)
(cd build/fuzz && ctest --output-on-failure -j"$jobs" --timeout 120)
