#!/usr/bin/env bash
# The serving step of the run command: with the programs of the build tree TREE, writes the
# sample dataset and its web.config (port PORT, default 10000) into DIRECTORY, prints curl
# commands for the dataset's header and first block, and runs `pelyx --server` in DIRECTORY
# until Ctrl-C. The sample writer's log goes to DIRECTORY/sample_dataset.log.
# Usage: scripts/serve-sample.sh TREE DIRECTORY [PORT]
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,6p "$0" >&2; exit 2; }
programs=$(realpath "$1")/pelyxcpp
port=${3:-10000}
mkdir -p "$2"
cd "$2"
"$programs/pelyx_sample_dataset" "$port" >sample_dataset.log
exec "$programs/pelyx" --server
