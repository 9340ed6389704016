#!/usr/bin/env bash
# Runs the run command's serving step with the programs of TREE in a fresh DIRECTORY on a free
# loopback port, runs the curl commands that it prints, checks their answers against the sample
# dataset, then stops it with SIGINT as Ctrl-C would.
# Usage: pelyx_serve_sample_check.sh SERVE_SCRIPT TREE DIRECTORY
set -euo pipefail
serve=$1
tree=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Job control gives the step its own process group with SIGINT at its default, as in a terminal.
set -m
"$serve" "$tree" served "$port" >server.out 2>printed.txt &
server=$!
set +m
trap 'kill -KILL $server 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q "Ready to accept connection!" server.out && break
  sleep 0.1
done
grep -q "Ready to accept connection!" server.out || { cat server.out printed.txt; exit 1; }

grep "^  curl " printed.txt >commands.sh
[ "$(wc -l <commands.sh)" -eq 2 ] || { cat printed.txt; exit 1; }
sed -n 1p commands.sh | sh >readidx.out
cmp readidx.out served/sample.idx
sed -n 2p commands.sh | sh >block.header
grep -q "^pelyx-compression: raw" block.header || { cat block.header; exit 1; }
[ "$(stat -c %s first_block.bin)" -eq $((65536 * 3)) ] || { ls -l first_block.bin; exit 1; }

kill -INT "$server"
status=0
wait "$server" || status=$?
trap - EXIT
[ "$status" -eq 130 ] || { echo "the server ended with $status, not by SIGINT"; exit 1; }
