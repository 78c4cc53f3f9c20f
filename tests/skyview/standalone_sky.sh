#!/usr/bin/env bash
# The standalone program's sky, end to end: each run starts the program in a
# fresh home and GL folder, reads the sky's log and status lines, captures the
# screen into the build tree and quits it.
#   standalone_sky.sh PROGRAM OUTPUT_DIR NOJPEG_LIBRARY
set -euo pipefail
program="$1"
out="${2:-.}"
nojpeg="${3:-}"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
mkdir -p "$out"
pid=""
home=""
failed=0
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$home" ] || rm -rf "$home"
}
trap cleanup EXIT

fail() {
    echo "FAILED $name: $*"
    echo "--- its output:"
    grep -E '^sky' "$home/out.log" | tail -8 || true
    echo "--- GL.log:"
    cat "$home/gl/GL.log" 2>/dev/null || true
    failed=$((failed + 1))
}

# run NAME LINES [VAR=value ...]: starts the program, waits for LINES sky log
# lines (one every 30 ticks: a second, or many on a slow or instrumented
# build), captures the screen into NAME.png and quits.
run() {
    name="$1"
    local lines="$2"
    shift 2
    [ -z "$home" ] || rm -rf "$home"
    home="$(mktemp -d)"
    env -u MARLOBENDIX_GL_RENDERER -u MARLOBENDIX_GL_FAIL -u QUORVEL_SKY -u QUORVEL_SKY_SPOIL -u MARLOBENDIX_GL_PACING \
        HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY_LOG=1 "$@" "$program" >"$home/out.log" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + 180))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ "$(grep -c '^sky: ' "$home/out.log" || true)" -ge "$lines" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$pid" 2>/dev/null; then
        pid=""
        fail "the program died"
        return 1
    fi
    # What the sky showed when it was captured.
    last="$(grep '^sky: ' "$home/out.log" | tail -1 || true)"
    status="$(grep '^sky status: ' "$home/out.log" | tail -1 || true)"
    import -window root "$out/$name.png" 2>/dev/null || echo "$name: no capture (import failed)"
    kill -INT "$pid"
    # A sanitizer build on a loaded machine takes many seconds to quit; a
    # program that hangs still fails.
    quit_deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$quit_deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        pid=""
        fail "the program did not quit when asked"
        return 1
    fi
    pid=""
    glLog="$(cat "$home/gl/GL.log" 2>/dev/null || true)"
    echo "$name: $last"
    echo "$name: $status"
}

expect() { # expect WHAT PATTERN TEXT
    case "$3" in
        *$2*) ;;
        *) fail "$1 lacks \"$2\": $3" ;;
    esac
}

refuse() { # refuse WHAT PATTERN TEXT
    case "$3" in
        *$2*) fail "$1 has \"$2\": $3" ;;
        *) ;;
    esac
}

# This machine's default: the software renderer is refused on the first start,
# the sky falls back to the pictures in the same run and says why.
if run default 3; then
    expect "the mode" "PICTURES" "$last"
    expect "the status" "GL fell back" "$status"
    expect "the tooltip" "as GL fell back on this machine: a software renderer: " "$status"
    expect "GL.log" "a software renderer" "$glLog"
    # The start that refused tried live first: its log holds a live build.
    frames="$(grep -c 'sky: frames' "$home/out.log")"
    [ "$frames" -ge 3 ] || fail "too few log lines"
fi

# The renderer named as a GPU's: the live sky draws, GPU time in the status.
# (llvmpipe under a loaded machine may be slower than 25 ms a frame: after 5 s
# of that the sky falls back, the one GL.log line such a run may write.)
if run live 2 MARLOBENDIX_GL_RENDERER="Quorvel Test GPU"; then
    expect "the mode" ", GL;" "$last"
    expect "the status" "GPU " "$status"
    frames="$(echo "$last" | sed -E 's/^sky: frames ([0-9]+),.*/\1/')"
    [ "$frames" -ge 5 ] || fail "only $frames live frames"
    [ -z "$glLog" ] || expect "GL.log on a live run" "this GPU is too slow for it" "$glLog"
fi

for how in create init; do
    if run "gl_fail_$how" 3 MARLOBENDIX_GL_RENDERER="Quorvel Test GPU" MARLOBENDIX_GL_FAIL="$how"; then
        expect "the mode" "PICTURES" "$last"
        expect "the status" "GL fell back" "$status"
        [ -n "$glLog" ] || fail "no GL.log line"
    fi
done

# Spoiled shaders: the view refuses, the same run falls back.
if run spoil 3 MARLOBENDIX_GL_RENDERER="Quorvel Test GPU" QUORVEL_SKY_SPOIL=1; then
    expect "the mode" "PICTURES" "$last"
    expect "the tooltip" "its shader did not build" "$status"
    expect "GL.log" "its shader did not build" "$glLog"
fi

# Pictures asked for: no GL at all, no reason.
if run pictures 3 QUORVEL_SKY=pictures; then
    expect "the mode" "PICTURES" "$last"
    refuse "the status" "GL fell back" "$status"
    [ ! -e "$home/gl/GL.settings" ] || ! grep -q fallback "$home/gl/GL.settings" || fail "a fallback was recorded"
    [ -z "$glLog" ] || fail "GL.log written: $glLog"
fi

if [ -n "$nojpeg" ]; then
    # Pictures that cannot be read: the still picture with the reason.
    if run pictures_unreadable 3 QUORVEL_SKY=pictures LD_PRELOAD="$nojpeg"; then
        expect "the mode" "STILL: the pictures could not be read" "$last"
        expect "the status" "still | The picture is the still: the pictures could not be read" "$status"
    fi
    # ... and after a fallback, the still says why GL fell back.
    if run fallback_unreadable 3 LD_PRELOAD="$nojpeg"; then
        expect "the mode" "STILL: a software renderer" "$last"
    fi
fi

[ "$failed" -eq 0 ] || { echo "$failed checks failed"; exit 1; }
echo "all sky runs passed"
