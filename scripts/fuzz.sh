#!/usr/bin/env bash
# Runs one fuzz target of a PELYX_FUZZ build tree with its options and seed corpus.
#   scripts/fuzz.sh <target program> <work directory> <seconds> [further libFuzzer options]
# New inputs go to <work directory>/corpus, failing ones to <work directory>/artifacts; the
# committed seeds in tests/fuzz/corpus/<target> are only read.
set -euo pipefail
[ $# -ge 3 ] || { sed -n 2,5p "$0" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
work=$2
seconds=$3
shift 3
name=$(basename "$program")
case "$name" in
  pelyx_header_fuzz) max_len=4096 ;;
  pelyx_codec_fuzz) max_len=20000 ;;
  pelyx_blockfile_fuzz) max_len=24576 ;;
  pelyx_tga_fuzz) max_len=16384 ;;
  *) echo "unknown fuzz target $name" >&2; exit 2 ;;
esac
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
# The block-file target rewrites a data file per input under $TMPDIR: keep it in memory.
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
# The image library's own leaks are suppressed (see the file); nothing of the library's.
export LSAN_OPTIONS=suppressions=$root/tests/fuzz/pelyx_fuzz_lsan.supp
exec "$program" -max_len="$max_len" -timeout=10 -malloc_limit_mb=512 \
  -max_total_time="$seconds" -artifact_prefix="$PWD/artifacts/" "$@" \
  "$PWD/corpus" "$root/tests/fuzz/corpus/$name"
