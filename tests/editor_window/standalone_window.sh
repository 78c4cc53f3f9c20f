#!/usr/bin/env bash
# Starts the standalone program in a fresh home and checks that its own window
# opens at the design size (the editor reports its size on the sky log line),
# then asked to start in full screen, which fills the screen and saves no
# size, then with the start-up action "full", which enters it 1.5 s later. Leaves captures of the whole screen in the build tree.
set -euo pipefail
program="$1"
out="${2:-.}"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
home="$(mktemp -d)"
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
settings="$home/.config/Quillerwick/Quorvel/Quorvel.settings"

# run NAME [VAR=value ...]: starts the program, waits for $lines sky log lines (a second each),
# captures the screen into NAME.png and leaves the last line in $line.
run() {
    local name="$1"
    shift
    : >"$home/out.log"
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY_LOG=1 "$@" \
        "$program" >"$home/out.log" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + 60)) # a loaded machine starts it slowly
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ "$(grep -c '^sky: ' "$home/out.log" || true)" -ge "${lines:-2}" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
        sleep 0.1
    done
    line="$(grep '^sky: ' "$home/out.log" | tail -1 || true)"
    [ -n "$line" ] || { echo "no sky log line:"; cat "$home/out.log"; exit 1; }
    if command -v xwininfo >/dev/null; then
        echo "$name: top-level window $(xwininfo -root -children | grep '"Quorvel"' | head -1 | sed -E 's/ +/ /g')"
    fi
    if command -v import >/dev/null; then
        import -window root "$out/$name.png" || echo "no capture (import failed)"
    fi
    # An interrupt asks the framework's application to quit.
    kill -INT "$pid"
    # A sanitizer build on a loaded machine takes many seconds to quit; a
    # program that hangs still fails.
    deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the program did not quit when asked"
        exit 1
    fi
    pid=""
}

run standalone_window
case "$line" in
    *"editor 1360x765, canvas 1360 wide, full screen 0"*) ;;
    *) echo "the editor did not open at 1360 x 765: $line"; exit 1 ;;
esac
# Nothing was resized: no size of its own is saved.
! grep -q 'zoom' "$settings" 2>/dev/null || { echo "a size was saved although nobody resized the window"; exit 1; }

run standalone_full_screen QUORVEL_START_FULLSCREEN=1
case "$line" in
    *"full screen 1"*) ;;
    *) echo "the program did not start in full screen: $line"; exit 1 ;;
esac
case "$line" in
    *"editor 1360x765"*) echo "full screen left the editor at the design size: $line"; exit 1 ;;
esac
! grep -q 'zoom' "$settings" 2>/dev/null || { echo "full screen saved a size"; exit 1; }

# The start-up action word "full", 1.5 s after the window first shows.
lines=4 run standalone_open_full QUORVEL_OPEN=full
case "$line" in
    *"full screen 1"*) ;;
    *) echo "QUORVEL_OPEN=full did not enter full screen: $line"; exit 1 ;;
esac
echo "1 passed, 0 failed"
