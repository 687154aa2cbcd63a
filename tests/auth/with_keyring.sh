#!/bin/sh
# Runs a program against a fresh, unlocked gnome-keyring in a private D-Bus session, so tests
# never touch the user's own keyring.
set -u
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir -m 0700 "$data/run"
XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$data/run" dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
