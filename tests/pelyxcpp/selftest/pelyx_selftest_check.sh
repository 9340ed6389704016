#!/bin/sh
# Runs the self-test runner for the given seconds in a fresh empty directory and checks that it
# leaves no file under temp/. Usage: pelyx_selftest_check.sh RUNNER SECONDS DIRECTORY
set -e
runner=$1
seconds=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$runner" "$seconds"
if [ -d temp ] && [ -n "$(find temp -type f)" ]; then
  echo "files left under temp/:"
  find temp -type f
  exit 1
fi
