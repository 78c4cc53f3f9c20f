#!/usr/bin/env bash
# The about panel and the version stamp in the standalone program's own
# window: the start-up action "about" in English and German, and the header's
# stamp without and with a newer release recorded in the settings. Leaves the
# captures (whole screen, and the window's top right for the stamp) in the
# build tree; fails when the program dies or the recorded release brings no
# orange notice mark.
set -euo pipefail
program="$1"
out="${2:-.}"
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
command -v import >/dev/null && command -v convert >/dev/null || { echo "no ImageMagick: skipped"; exit 77; }
home="$(mktemp -d)"
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
settings="$home/.config/Quillerwick/Quorvel/Quorvel.settings"

# run NAME SECONDS [VAR=value ...]: starts the program, waits for its first
# sky log line and SECONDS more, captures the screen into NAME.png and the
# window's top right into NAME-corner.png.
run() {
    local name="$1" settle="$2"
    shift 2
    : >"$home/out.log"
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY_LOG=1 "$@" \
        "$program" >"$home/out.log" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + 60)) # a loaded machine starts it slowly
    while [ "$SECONDS" -lt "$deadline" ]; do
        grep -q '^sky: ' "$home/out.log" && break
        kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
        sleep 0.1
    done
    grep -q '^sky: ' "$home/out.log" || { echo "no sky log line:"; cat "$home/out.log"; exit 1; }
    sleep "$settle"
    kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
    import -window root "$out/$name.png"
    local geometry
    geometry="$(xwininfo -root -children | grep '"Quorvel"' | head -1 | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1 || true)"
    if [ -n "$geometry" ]; then
        local w h x y
        IFS='x+' read -r w h x y <<<"$geometry"
        convert "$out/$name.png" -crop "420x130+$((x + w - 420))+$((y))" +repage "$out/$name-corner.png"
    fi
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

# Pixels near the notice colour in a picture.
orange() {
    convert "$1" -fuzz 12% -fill black +opaque "#ff8a3d" -fill white -opaque "#ff8a3d" -colorspace gray \
        -format "%[fx:round(mean*w*h)]" info:
}

run about_panel_en 3 QUORVEL_OPEN=about LANGUAGE=en
run about_panel_de 3 QUORVEL_OPEN=about LANGUAGE=de_DE
run stamp_plain 1 LANGUAGE=en
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="updateLastSeenLatest" val="0.2.0"/>
</PROPERTIES>
XML
run stamp_newer 1 LANGUAGE=en

plain="$(orange "$out/stamp_plain-corner.png")"
newer="$(orange "$out/stamp_newer-corner.png")"
echo "notice pixels in the corner: $plain without, $newer with a newer release recorded"
[ "$newer" -ge $((plain + 12)) ] || { echo "no notice mark with a newer release recorded"; exit 1; }
echo "1 passed, 0 failed"
