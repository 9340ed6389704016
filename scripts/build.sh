#!/usr/bin/env bash
# Installs what is missing and builds the Release tree.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPELYX_TESTS=OFF -DPELYX_BENCHMARKS=ON >/dev/null
cmake --build build/release -j"$(nproc)"
