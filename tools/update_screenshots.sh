#!/usr/bin/env bash
# tools/update_screenshots.sh: takes the metainfo's screenshots again from
# the real window (e2e/appstream-screenshots.test.mjs under a virtual X
# server, with the programs in build/) and puts them in
# src/shell/data/screenshots/, to be committed.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/shepherdfolio-desktop ] || { echo "build the programs first: ./dev build" >&2; exit 1; }
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
SF_SCREENSHOT_DIR=$shots xvfb-run -a -s "-screen 0 1280x1024x24" node --test e2e/appstream-screenshots.test.mjs
mkdir -p src/shell/data/screenshots
for name in giving reports; do
  cp "$shots/$name.png" "src/shell/data/screenshots/$name.png"
  echo "src/shell/data/screenshots/$name.png"
done
