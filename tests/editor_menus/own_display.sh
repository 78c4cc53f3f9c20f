#!/usr/bin/env bash
# Runs a command on a private Xvfb display, so that nothing else on the shared
# test display takes the keyboard focus (which closes popup menus) or the
# pointer, and no other window enters a screen capture. Without Xvfb the
# command runs on the display it was given.
set -euo pipefail
xvfb_pid=""
cleanup() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
    for _ in $(seq 20); do
        n=$((140 + RANDOM % 300))
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            break
        fi
        xvfb_pid=""
    done
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
"$@"
