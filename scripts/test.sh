#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test tree, the ThreadSanitizer tree of the
# thread tests, the Release tree and the fuzz tree (clang), runs every test, then every fuzz
# target for a few seconds, and fails when the work tree then holds a file that is neither tracked
# nor ignored (what a test or run left behind).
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

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  stray=$(git ls-files --others --exclude-standard)
  if [ -n "$stray" ]; then
    echo "files neither tracked nor ignored (left behind by a test or a run?):" >&2
    echo "$stray" >&2
    exit 1
  fi
fi
