#!/usr/bin/env bash
# Runs every benchmark program in build/bench/ in turn, then the window
# benchmark when the desktop program is built. Each prints its own table.
# Scratch files go to $SF_BENCH_DIR (default: build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."
export SF_BENCH_DIR=${SF_BENCH_DIR:-$PWD/build/bench-data}
mkdir -p "$SF_BENCH_DIR"
status=0
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
if [ -x build/shepherdfolio-desktop ] && [ -f e2e/bench-shell.mjs ]; then
  echo "== window"
  SF_DESKTOP_BIN=$PWD/build/shepherdfolio-desktop SF_RPC_BIN=$PWD/build/shepherdfolio \
    xvfb-run -a node e2e/bench-shell.mjs || status=1
fi
if [ -x build/shepherdfolio-desktop ] && [ -f e2e/bench-batch.mjs ]; then
  echo "== window: Sunday batch"
  SF_DESKTOP_BIN=$PWD/build/shepherdfolio-desktop SF_RPC_BIN=$PWD/build/shepherdfolio \
    xvfb-run -a node e2e/bench-batch.mjs || status=1
fi
if [ -x build/shepherdfolio-desktop ] && [ -f e2e/bench-auto-backup.mjs ]; then
  echo "== automatic backup off this disk (window)"
  SF_DESKTOP_BIN=$PWD/build/shepherdfolio-desktop SF_RPC_BIN=$PWD/build/shepherdfolio \
    xvfb-run -a node e2e/bench-auto-backup.mjs || status=1
fi
if [ -x build/shepherdfolio-desktop ] && [ -f e2e/bench-statements.mjs ]; then
  echo "== year-end statements to PDF (window)"
  SF_DESKTOP_BIN=$PWD/build/shepherdfolio-desktop SF_RPC_BIN=$PWD/build/shepherdfolio \
    xvfb-run -a node e2e/bench-statements.mjs || status=1
fi
exit $status
