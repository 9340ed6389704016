#!/usr/bin/env bash
# The main job: installs what is missing, builds the Release tree, writes the sample dataset, its
# web.config and a viewer.config naming it into build/run and serves it there on port 10000:
# with a display (DISPLAY set) `pelyx --clientserver` also opens the viewer's window on the
# served sample, until the window closes or Ctrl-C; without one `pelyx --server` serves it until
# Ctrl-C. It prints curl commands for the sample's header and first block, and again once the
# server is ready.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./scripts/serve-sample.sh build/release build/run 10000
