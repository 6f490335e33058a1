#!/usr/bin/env bash
# Runs a command inside what the tests need: a private D-Bus session with an
# unlocked gnome-keyring (the Secret Service) and a virtual X display.
# Keyring code must never run with a display but without a private bus, so
# the bus comes first.
set -euo pipefail
export TAVREL_TEST_KEYRING_PASSWORD="${TAVREL_TEST_KEYRING_PASSWORD:-ci-pass}"
# The keyring keeps its files in a home of its own for this run.
export TAVREL_TEST_HOME="$(mktemp -d)"
trap 'rm -rf "$TAVREL_TEST_HOME"' EXIT
exec dbus-run-session -- bash -c '
  export HOME="$TAVREL_TEST_HOME" XDG_DATA_HOME="$TAVREL_TEST_HOME/.local/share" XDG_RUNTIME_DIR="$TAVREL_TEST_HOME/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf %s "$TAVREL_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
' bash "$@"
