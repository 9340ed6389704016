#!/usr/bin/env bash
# Runs the run command's serving step without a display (the data server alone) with the programs
# of TREE in a fresh DIRECTORY on a free loopback port, checks that once the server is ready its
# last printed lines are the curl commands, runs them, checks their answers against the sample
# dataset, then stops it with SIGINT to its process group as Ctrl-C would. Also checks that a
# web.config or a viewer.config that the step did not write is left alone. The directory goes
# when every check passed.
# Usage: pelyx_serve_sample_check.sh SERVE_SCRIPT TREE DIRECTORY
set -euo pipefail
unset DISPLAY
serve=$1
tree=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A web.config or viewer.config of someone else's is neither overwritten nor served.
for config in web.config viewer.config; do
  mkdir "foreign-$config"
  echo '<server port="1"><dataset name="mine" url="mine.idx"/></server>' >"foreign-$config/$config"
  cp "foreign-$config/$config" foreign.expected
  status=0
  "$serve" "$tree" "foreign-$config" "$port" >foreign.out 2>foreign.err || status=$?
  [ "$status" -eq 1 ] ||
    { echo "a foreign $config gave $status"; cat foreign.out foreign.err; exit 1; }
  grep -q "$config was not written by" foreign.err || { cat foreign.err; exit 1; }
  cmp "foreign-$config/$config" foreign.expected
  [ ! -e "foreign-$config/sample.idx" ] ||
    { echo "the sample was made beside a foreign $config"; exit 1; }
done

# Job control gives the step its own process group with SIGINT at its default, as in a terminal.
set -m
"$serve" "$tree" served "$port" >server.out 2>printed.txt &
server=$!
set +m
trap 'kill -KILL -- -$server 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q "The server is ready" server.out && break
  sleep 0.1
done
grep -q "The server is ready" server.out || { cat server.out printed.txt; exit 1; }

grep "^  curl " printed.txt >commands.sh
[ "$(wc -l <commands.sh)" -eq 2 ] || { cat printed.txt; exit 1; }
sed -n '/Ready to accept connection!/,$p' server.out | tail -n +2 >after-ready.txt
printf '\nThe server is ready, from another terminal:\n%s\nCtrl-C stops the server.\n\n' \
  "$(cat commands.sh)" >expected-after-ready.txt
cmp after-ready.txt expected-after-ready.txt || { cat server.out; exit 1; }

sed -n 1p commands.sh | sh >readidx.out
cmp readidx.out served/sample.idx
sed -n 2p commands.sh | sh >block.header
grep -q "^pelyx-compression: raw" block.header || { cat block.header; exit 1; }
[ "$(stat -c %s first_block.bin)" -eq $((65536 * 3)) ] || { ls -l first_block.bin; exit 1; }

# A second run in the same directory takes the web.config the first one wrote.
kill -INT -- -"$server"
status=0
wait "$server" || status=$?
trap - EXIT
[ "$status" -eq 130 ] || { echo "the server ended with $status, not by SIGINT"; exit 1; }
status=0
timeout -s INT 3 "$serve" "$tree" served "$port" >again.out 2>again.err || status=$?
grep -q "Ready to accept connection!" again.out || { cat again.out again.err; exit 1; }

cd /
rm -rf "$dir"
