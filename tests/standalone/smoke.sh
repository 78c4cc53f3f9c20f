#!/usr/bin/env bash
# Starts the standalone program in a private home, lets it run, asks it to
# quit, and checks that it came up and kept its own settings file in its own
# folder. Needs a display (the test command provides one).
set -euo pipefail
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" >"$home/out.log" 2>&1 &
pid=$!
# Up once its window shows (the display is this test's own), which a loaded
# machine may take a while to reach; then it runs a moment. Without xwininfo,
# a few seconds must do.
if command -v xwininfo >/dev/null; then
    deadline=$((SECONDS + 60))
    # The list is read whole before it is searched (pipefail).
    shown() { local windows; windows="$(xwininfo -root -children 2>/dev/null || true)"; grep -q '"Quorvel"' <<<"$windows"; }
    until shown; do
        kill -0 "$pid" 2>/dev/null || break
        [ "$SECONDS" -lt "$deadline" ] || { echo "no window after 60 s:"; cat "$home/out.log"; exit 1; }
        sleep 0.1
    done
    sleep 1
else
    sleep 3
fi
kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
# An interrupt asks the framework's application to quit, which saves the settings.
kill -INT "$pid"
# A sanitizer build on a loaded machine takes many seconds to quit; a
# program that hangs still fails.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "the program did not quit when asked"
    exit 1
fi
# A clean quit ends with status 0; a sanitizer's report (tools/sanitize.sh)
# ends it with another.
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "the program quit with status $status:"; cat "$home/out.log"; exit 1; }

settings="$home/.config/Quorvel/Quorvel.settings"
[ -f "$settings" ] || { echo "no settings file at $settings"; find "$home" -type f; exit 1; }
[ ! -f "$home/.config/Quorvel.settings" ] || { echo "settings file left loose in the folder"; exit 1; }
echo "1 passed, 0 failed"
