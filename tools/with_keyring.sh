#!/bin/sh
# Runs a command inside a D-Bus session of its own, with an unlocked GNOME
# keyring serving the Secret Service, in a temporary HOME: the tests of the
# keyring code touch nothing of the user's. The session, the keyring daemon
# and the temporary HOME end with the command; its exit status is returned.
#   tools/with_keyring.sh COMMAND [ARG...]
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/sf-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run"
chmod 700 "$home/run"
status=0
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
  dbus-run-session -- sh -c '
    printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@" || status=$?
exit "$status"
