#!/usr/bin/env bash
# tools/check_help.sh PROGRAM
# PROGRAM --help prints its usage ("usage: ...") on standard output and exits
# 0, without a display, without writing to standard error and without making
# anything in the user's folders.
set -euo pipefail
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home" "$home.err"' EXIT
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" "$program" --help 2>"$home.err") || status=$?
err=$(cat "$home.err")
fail=0
[ "$status" = 0 ] || { echo "$program --help: exit status $status, expected 0" >&2; fail=1; }
case "$out" in
  usage:*) ;;
  *) echo "$program --help printed '$out' on standard output, expected the usage" >&2; fail=1 ;;
esac
[ -z "$err" ] || { echo "$program --help wrote to standard error: $err" >&2; fail=1; }
if [ -n "$(ls -A "$home")" ]; then
  echo "$program --help made files: $(cd "$home" && find . -mindepth 1 | tr '\n' ' ')" >&2; fail=1
fi
[ "$fail" = 0 ] && echo "$program --help: ${out%%$'\n'*}"
exit "$fail"
