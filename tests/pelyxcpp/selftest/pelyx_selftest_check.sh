#!/bin/sh
# Runs the program's self-test for the given seconds in a fresh directory that holds a copy of
# RESOURCES as resources/, and checks that temp/ then holds exactly the filter tutorial's
# snapshot directories, each with its snapshots and nothing else. The directory goes when the
# check passes.
# Usage: pelyx_selftest_check.sh PELYX SECONDS DIRECTORY RESOURCES
set -e
pelyx=$1
seconds=$2
dir=$3
resources=$4
rm -rf "$dir"
mkdir -p "$dir"
cp -R "$resources" "$dir/resources"
cd "$dir"
"$pelyx" --selftest --max-seconds "$seconds"

expected=$(
  for filter in min max identity dehaar; do
    echo "temp/$filter"
    for type in uint8 float64; do
      case $filter/$type in
        identity/*|dehaar/float64) counts="1 3" ;;
        *) counts="2 4" ;;
      esac
      for count in $counts; do
        for region in all piece; do echo "temp/$filter/${count}_${type}_$region"; done
      done
    done
  done | sort)
found=$(find temp -mindepth 1 -type d | sort)
if [ "$found" != "$expected" ]; then
  echo "the snapshot directories under temp/ are not the filter tutorial's:"
  echo "$found"
  exit 1
fi
stray=$(find temp -mindepth 1 ! -type d | grep -v '^temp/[a-z]*/[0-9]_[a-z0-9]*_[a-z]*/snapshot[0-9][0-9]\.tga$' || true)
if [ -n "$stray" ]; then
  echo "files left under temp/ beside the snapshots:"
  echo "$stray"
  exit 1
fi
for snapshots in $expected; do
  if [ -z "$(find "$snapshots" -name 'snapshot*.tga')" ]; then
    echo "no snapshot in $snapshots"
    exit 1
  fi
done
cd /
rm -rf "$dir"
