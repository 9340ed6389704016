#!/usr/bin/env bash
# The serving step of the run command: with the program pelyx of the build tree TREE, turns
# resources/cat_rgb.tga into the sample dataset "sample.idx" (one field "rgb" of 3 x uint8,
# compressed) through the image pipeline and writes its web.config (port PORT, default 10000)
# into DIRECTORY, prints curl commands for the dataset's header and first block, and runs
# `pelyx --server` in DIRECTORY until Ctrl-C, printing the commands again once it is ready. The
# pipeline's log goes to DIRECTORY/sample.log. A web.config there that this script did not write
# is left alone: the script says so and stops.
# Usage: scripts/serve-sample.sh TREE DIRECTORY [PORT]
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,9p "$0" >&2; exit 2; }
pelyx=$(realpath "$1")/pelyxcpp/pelyx
picture=$(realpath "$(dirname "$0")/../resources/cat_rgb.tga")
port=${3:-10000}
box="0 200 0 149"        # the picture's 201 x 150 pixels
first_block_samples=65536 # the library's default bits per block
ours='^<server port="[0-9]*"><dataset name="sample" url="sample.idx"/></server>$'
mkdir -p "$2"
cd "$2"
if [ -e web.config ] && ! grep -qx "$ours" web.config; then
  echo "$PWD/web.config was not written by $0: it is left as it is, nothing is served" >&2
  exit 1
fi
"$pelyx" --convert --read "$picture" --create sample.idx --fields "rgb 3*uint8 compressed" \
  --box "$box" --write sample.idx --box "$box" >sample.log ||
  { echo "cannot make the sample dataset: see $PWD/sample.log" >&2; exit 1; }
echo "<server port=\"$port\"><dataset name=\"sample\" url=\"sample.idx\"/></server>" >web.config

commands() {
  cat <<COMMANDS

$1, from another terminal:
  curl -s http://127.0.0.1:$port/sample/readidx
  curl -s -D - -o first_block.bin 'http://127.0.0.1:$port/sample/hzdata?field=rgb&from=0&to=$first_block_samples&compression=raw'
Ctrl-C stops the server.

COMMANDS
}
commands "Once the server below is ready" >&2
# The server's log passes through; after its ready line the commands follow it, the last lines on
# the screen until a request is logged.
"$pelyx" --server | {
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line == *"Ready to accept connection!"* ]]; then
      commands "The server is ready"
      exec cat
    fi
  done
}
