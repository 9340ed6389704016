#!/usr/bin/env bash
# The serving step of the run command: with the program pelyx of the build tree TREE, turns
# resources/cat_rgb.tga into the sample dataset "sample.idx" (one field "rgb" of 3 x uint8,
# compressed) through the image pipeline and writes its web.config (port PORT, default 10000)
# into DIRECTORY, with a viewer.config naming the served sample and then the local file, and the
# viewer's text font Cardo98s.ttf (a copy of DejaVu Sans). It prints curl commands for the
# dataset's header and first block, and runs `pelyx --clientserver` (the server and the viewer's
# window on it) when DISPLAY is set, else `pelyx --server`, in DIRECTORY until Ctrl-C (or until
# the window closes), printing the commands again once the server is ready. The pipeline's log
# goes to DIRECTORY/sample.log. A web.config or viewer.config there that this script did not
# write is left alone: the script says so and stops.
# Usage: scripts/serve-sample.sh TREE DIRECTORY [PORT]
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,12p "$0" >&2; exit 2; }
pelyx=$(realpath "$1")/pelyxcpp/pelyx
picture=$(realpath "$(dirname "$0")/../resources/cat_rgb.tga")
port=${3:-10000}
box="0 200 0 149"        # the picture's 201 x 150 pixels
first_block_samples=65536 # the library's default bits per block
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf # of fonts-dejavu-core
ours_web='^<server port="[0-9]*"><dataset name="sample" url="sample.idx"/></server>$'
ours_viewer='^<viewer><dataset url="http://127.0.0.1:[0-9]*/sample"/><dataset url="file://.*/sample.idx"/></viewer>$'
mkdir -p "$2"
cd "$2"
for config in web.config:"$ours_web" viewer.config:"$ours_viewer"; do
  file=${config%%:*}
  if [ -e "$file" ] && ! grep -qx "${config#*:}" "$file"; then
    echo "$PWD/$file was not written by $0: it is left as it is, nothing is served" >&2
    exit 1
  fi
done
"$pelyx" --convert --read "$picture" --create sample.idx --fields "rgb 3*uint8 compressed" \
  --box "$box" --write sample.idx --box "$box" >sample.log ||
  { echo "cannot make the sample dataset: see $PWD/sample.log" >&2; exit 1; }
echo "<server port=\"$port\"><dataset name=\"sample\" url=\"sample.idx\"/></server>" >web.config
echo "<viewer><dataset url=\"http://127.0.0.1:$port/sample\"/><dataset url=\"file://$PWD/sample.idx\"/></viewer>" \
  >viewer.config
# The viewer reads its text font from the working directory.
[ -e Cardo98s.ttf ] || cp "$font" Cardo98s.ttf 2>/dev/null ||
  echo "$font (fonts-dejavu-core) cannot be copied to $PWD/Cardo98s.ttf: the viewer draws no text" >&2
action=--server
[ -z "${DISPLAY:-}" ] || action=--clientserver

commands() {
  cat <<COMMANDS

$1, from another terminal:
  curl -s http://127.0.0.1:$port/sample/readidx
  curl -s -D - -o first_block.bin 'http://127.0.0.1:$port/sample/hzdata?field=rgb&from=0&to=$first_block_samples&compression=raw'
Ctrl-C stops the server$([ "$action" = --server ] || echo ", and so does closing the viewer's window").

COMMANDS
}
commands "Once the server below is ready" >&2
# The server's log passes through; after its ready line the commands follow it, the last lines on
# the screen until a request is logged.
"$pelyx" $action | {
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line == *"Ready to accept connection!"* ]]; then
      commands "The server is ready"
      exec cat
    fi
  done
}
