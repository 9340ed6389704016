#!/usr/bin/env bash
# The main job: installs what is missing, builds the Release tree, writes the sample dataset and
# its web.config into build/run and serves it there with `pelyx --server` on port 10000 until
# Ctrl-C, after printing curl commands for its header and first block, which it prints again
# once the server is ready.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./scripts/serve-sample.sh build/release build/run 10000
