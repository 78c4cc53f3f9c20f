#!/usr/bin/env bash
# Starts the standalone program in a fresh home once per start-up action word
# that opens a menu or the load panel ("setup", "load", "input"), captures the
# screen 1.5 s after the window shows, and checks that the capture differs
# from the plain window's (and that a word in the wrong case opens no menu).
# The sky behind the controls moves, and every start seeds it afresh, so only
# the part of the screen where the menus and the load panel open is compared
# (the window's right half above its knobs, and the desktop right of it), and
# only changes stronger than the sky's slow drift count. Run
# through the inputs' with_jack.sh (JACK_DEFAULT_SERVER set), the program
# plays on JACK's dummy interface and the input menu lists its inputs.
# Then the setup menu's 75 % item, chosen with the keyboard in full screen.
# Captures: <out>/standalone-<word>.png. Run it on a display of its own (tests/with_display.sh).
set -euo pipefail
program="$1"
out="${2:-.}"
home=""
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$home" ] || rm -rf "$home"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one)"
    exit 77
fi
for tool in import convert compare xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/setup.sh installs it): skipped"; exit 77; }
done
mkdir -p "$out"
home="$(mktemp -d)"

suffix=""
if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then
    suffix="-jack"
    mkdir -p "$home/.config/Quorvel"
    cat >"$home/.config/Quorvel/Quorvel.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
fi

# run NAME [VAR=value ...]: starts the program, gives its window the keyboard
# focus (a bare display has no window manager to do it, and popup menus close
# in a program without it), waits 3 s after the window shows, captures the
# screen into NAME.png and asks the program to quit.
run() {
    local name="$1"
    shift
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY_LOG=1 "$@" \
        "$program" >"$home/out.log" 2>&1 &
    pid=$!
    local window=""
    for _ in $(seq 150); do
        window="$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | head -1 || true)"
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "$name: no window appeared"; exit 1; }
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Where the menus and the load panel open: the window's right half from
    # its top to above its knobs, and the desktop right of it.
    region="99999x$((HEIGHT * 3 / 4))+$((X + WIDTH / 2))+$Y"
    for _ in $(seq 150); do
        grep -q '^sky: ' "$home/out.log" && break
        sleep 0.1
    done
    sleep 3
    kill -0 "$pid" 2>/dev/null || { echo "$name: the program died:"; cat "$home/out.log"; exit 1; }
    if [ -n "${keys:-}" ]; then
        # Keys pressed in the open menu, as a user would choose an item: only
        # once the menu shows (a slow start opens it late). Then the program
        # is given until its sky line reports $until and its settings hold
        # $saved, both what the keys should do, or a deadline.
        local deadline=$((SECONDS + 60))
        until xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1; do
            [ "$SECONDS" -lt "$deadline" ] || { echo "$name: the menu never showed"; break; }
            sleep 0.1
        done
        for k in $keys; do xdotool key "$k"; sleep 0.1; done
        deadline=$((SECONDS + 60))
        until grep '^sky: ' "$home/out.log" | tail -1 | grep -q -- "${until:-.}" &&
            { [ -z "${saved:-}" ] || grep -q -- "$saved" "$settings" 2>/dev/null; }; do
            [ "$SECONDS" -lt "$deadline" ] || break
            sleep 0.2
        done
    fi
    import -window root "$out/$name.png"
    menu_shown=0
    xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1 && menu_shown=1
    line="$(grep '^sky: ' "$home/out.log" | tail -1 || true)"
    kill -INT "$pid"
    # A sanitizer build on a loaded machine takes many seconds to quit; a
    # program that hangs still fails.
    quit_deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$quit_deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$name: the program did not quit when asked"
        exit 1
    fi
    pid=""
}

# Pixels in the region that differ by more than a tenth of the colour range
# between the plain window's capture and this one: the sky's drift between two
# starts stays below that, a menu or panel over it does not.
changed() {
    convert "$out/standalone-plain$suffix.png" -crop "$plainRegion" +repage "$home/plain-region.png"
    convert "$1" -crop "$plainRegion" +repage "$home/this-region.png"
    compare -metric AE -fuzz 10% "$home/plain-region.png" "$home/this-region.png" null: 2>&1 | sed 's/ .*//' || true
}

run "standalone-plain$suffix"
plainRegion="$region"
fail=0
for word in setup load input; do
    run "standalone-$word$suffix" QUORVEL_OPEN="$word"
    n="$(changed "$out/standalone-$word$suffix.png")"
    echo "$word: $n pixels changed"
    [ "${n%.*}" -gt 2000 ] 2>/dev/null || { echo "QUORVEL_OPEN=$word opened nothing that shows"; fail=1; }
    [ "$word" = load ] || [ "$menu_shown" -eq 1 ] || { echo "QUORVEL_OPEN=$word opened no menu"; fail=1; }
done
# A word in the wrong case opens no menu. Asked of the display, not of the
# pixels: the sky moves by the real time since its start, so on a slow build
# two starts captured "3 s after" show its clouds drifted apart.
run "standalone-Setup$suffix" QUORVEL_OPEN=Setup
n="$(changed "$out/standalone-Setup$suffix.png")"
echo "Setup: $n pixels changed"
[ "$menu_shown" -eq 0 ] || { echo "QUORVEL_OPEN=Setup (not a word) opened a menu"; fail=1; }
# In full screen, the 75 % item leaves full screen, takes its size and keeps
# it as the zoom. It is the seventh item that can be chosen, or the eighth when
# the machine's GL record holds a fallback (as it does on a software renderer
# after the first start): the menu then offers to try the live sky again.
settings="$home/.config/Quillerwick/Quorvel/Quorvel.settings"
expected="editor 1020x574, canvas 1360 wide, full screen 0"
saved='<VALUE name="zoom" val="0.75"/>'
downs="Down Down Down Down Down Down Down"
grep -q '<VALUE name="fallback" val="[^"]' "$home/gl/GL.settings" 2>/dev/null && downs="$downs Down"
keys="$downs Return" until="$expected" saved="$saved" run "standalone-size-from-full$suffix" \
    QUORVEL_START_FULLSCREEN=1 QUORVEL_OPEN=setup
case "$line" in
    *"$expected"*) ;;
    *) echo "75 % from full screen did not give 1020 x 574 out of full screen: $line"; fail=1 ;;
esac
grep -q -- "$saved" "$settings" 2>/dev/null || { echo "the zoom 0.75 was not kept"; fail=1; }
[ "$fail" -eq 0 ] || exit 1
echo "1 passed, 0 failed"
