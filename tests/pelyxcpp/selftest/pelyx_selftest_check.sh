#!/bin/sh
# Runs the program's self-test for the given seconds in a fresh empty directory and checks that
# it leaves no file under temp/. Usage: pelyx_selftest_check.sh PELYX SECONDS DIRECTORY
set -e
pelyx=$1
seconds=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$pelyx" --selftest --max-seconds "$seconds"
if [ -d temp ] && [ -n "$(find temp -type f)" ]; then
  echo "files left under temp/:"
  find temp -type f
  exit 1
fi
