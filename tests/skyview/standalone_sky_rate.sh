#!/usr/bin/env bash
# The standalone program's picture sky when it costs too much and when nobody
# sees it, end to end:
#   - frames made slow on purpose (QUORVEL_SKY_SLOW, ms a frame): the sky
#     lowers its rate, so the program still serves a quit request;
#   - its window unmapped, then mapped again, then marked hidden as a window
#     manager marks a minimised window, then not: the sky's frames (its log
#     line, QUORVEL_SKY_LOG) stop and resume.
#   standalone_sky_rate.sh PROGRAM
set -euo pipefail
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
for tool in xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/setup.sh installs it): skipped"; exit 77; }
done
pid=""
home=""
failed=0
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$home" ] || rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    grep -E '^sky' "$home/out.log" | tail -6 || true
    failed=$((failed + 1))
}

# start [VAR=value ...]: the program with the pictures in a fresh home; waits
# for its window and its first sky line.
start() {
    [ -z "$home" ] || rm -rf "$home"
    home="$(mktemp -d)"
    env -u MARLOBENDIX_GL_RENDERER -u QUORVEL_SKY_SLOW HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY=pictures QUORVEL_SKY_LOG=1 "$@" "$program" >"$home/out.log" 2>&1 &
    pid=$!
    window=""
    local deadline=$((SECONDS + 60))
    until [ -n "$window" ] && grep -q '^sky: ' "$home/out.log"; do
        [ "$SECONDS" -lt "$deadline" ] || { fail "no window and sky line after 60 s"; return 1; }
        kill -0 "$pid" 2>/dev/null || { fail "the program died"; return 1; }
        window="$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -1 || true)"
        sleep 0.1
    done
}

# The frame count of the next sky line that comes after now (one comes
# every 30 ticks of the window, about a second).
next_frames() {
    local had
    had="$(grep -c '^sky: ' "$home/out.log" || true)"
    local deadline=$((SECONDS + 30))
    while [ "$(grep -c '^sky: ' "$home/out.log" || true)" -le "$had" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "-1"; return; }
        sleep 0.1
    done
    grep '^sky: ' "$home/out.log" | tail -1 | sed -E 's/^sky: frames ([0-9]+),.*/\1/'
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# quit WITHIN_MS: asks the program to quit and waits for it to end.
quit() {
    local asked
    asked="$(now_ms)"
    kill -INT "$pid"
    local deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        pid=""
        fail "the program did not quit when asked"
        return
    fi
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program quit with status $status"
    local took=$(($(now_ms) - asked))
    [ "$took" -le "$1" ] || fail "the quit took $took ms (at most $1 ms)"
    echo "quit in $took ms"
}

# unseen HOW: hides the window one way, checks that the frames stop, shows
# it again and checks that they come back.
unseen() {
    case "$1" in
        unmapped) xdotool windowunmap "$window" ;;
        hidden) xprop -id "$window" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN ;;
    esac
    # The window is asked about a few times a second: a line later, the sky
    # has stopped.
    next_frames >/dev/null
    local stopped later
    stopped="$(next_frames)"
    next_frames >/dev/null
    later="$(next_frames)"
    [ "$later" -ge 0 ] && [ "$later" -le "$stopped" ] || fail "$1: frames went on, $stopped then $later"
    case "$1" in
        unmapped) xdotool windowmap "$window" ;;
        hidden) xprop -id "$window" -remove _NET_WM_STATE ;;
    esac
    next_frames >/dev/null
    local again
    again="$(next_frames)"
    [ "$again" -gt "$later" ] || fail "$1 and shown again: frames did not resume, $later then $again"
    echo "$1: frames stopped at $stopped (still $later), resumed to $again"
}

# Every frame 400 ms on purpose, as an instrumented build's frame of a big
# window takes: at 30 frames a second the framework's timers would queue
# their calls faster than the message thread runs them, and the window's
# events and a quit request would wait behind them for good. The sky lowers
# its rate instead: the program ends within 5 s of the request however
# loaded the machine (it takes about a frame).
if start QUORVEL_SKY_SLOW=400; then
    first="$(next_frames)"
    second="$(next_frames)"
    echo "slow: frames $first, then $second a line later"
    quit 5000
fi

if start; then
    unseen unmapped
    unseen hidden
    quit 120000
fi

[ "$failed" -eq 0 ] || { echo "$failed checks failed"; exit 1; }
echo "all runs passed"
