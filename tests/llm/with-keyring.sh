#!/usr/bin/env bash
# Runs a command under a D-Bus session of its own with a real gnome-keyring
# (Secret Service) whose login keyring is created and unlocked for the test,
# in a temporary home: the developer's keyring is never touched.
set -euo pipefail
HOME_DIR=$(mktemp -d /tmp/wendra-keyring.XXXXXX)
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CONFIG_HOME="$HOME_DIR/.config"
export XDG_RUNTIME_DIR="$HOME_DIR/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  printf "wendra-test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' keyring "$@"
