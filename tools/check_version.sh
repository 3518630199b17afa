#!/usr/bin/env bash
# tools/check_version.sh PROGRAM VERSION
# PROGRAM --version prints "ShepherdFolio Desktop VERSION" and exits 0, without
# a display and without making anything in the user's folders.
set -euo pipefail
program=$1 version=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" "$program" --version 2>"$home.err") || status=$?
err=$(cat "$home.err"); rm -f "$home.err"
expected="ShepherdFolio Desktop $version"
fail=0
[ "$status" = 0 ] || { echo "$program --version: exit status $status, expected 0" >&2; fail=1; }
[ "$out" = "$expected" ] || { echo "$program --version printed '$out', expected '$expected'" >&2; fail=1; }
[ -z "$err" ] || { echo "$program --version wrote to standard error: $err" >&2; fail=1; }
if [ -n "$(ls -A "$home")" ]; then
  echo "$program --version made files: $(cd "$home" && find . -mindepth 1 | tr '\n' ' ')" >&2; fail=1
fi
[ "$fail" = 0 ] && echo "$program --version: $out"
exit "$fail"
