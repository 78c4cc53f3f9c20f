#!/usr/bin/env bash
# The standalone program's process CPU (all its threads) while its window
# stands open and idle with no audio interface, in a home of its own, at the
# window size given as the "zoom" of its settings file. Needs a display that
# holds the size (Xvfb will do); the sky is whatever the program chooses
# there (the pictures wherever GL is a software renderer).
#
#   bash bench/standalone_idle.sh PROGRAM [ZOOM] [SECONDS]
set -euo pipefail
program="$1"
zoom="${2:-1.0}"
seconds="${3:-15}"
[ -n "${DISPLAY:-}" ] || { echo "needs a display" >&2; exit 2; }
home="$(mktemp -d)"
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.config/Quillerwick/Quorvel"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="zoom" val="%s"/>\n</PROPERTIES>\n' "$zoom" \
    >"$home/.config/Quillerwick/Quorvel/Quorvel.settings"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" QUORVEL_SKY_LOG=1 \
    "$program" >"$home/out.log" 2>&1 &
pid=$!

# The window is up once the sky reports; a few seconds more let it settle.
deadline=$((SECONDS + 60))
until grep -q '^sky: ' "$home/out.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the program died:" >&2; cat "$home/out.log" >&2; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "no sky log line" >&2; exit 1; }
    sleep 0.2
done
sleep 3

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
cpu0=$(ticks)
wall0=$(date +%s.%N)
sleep "$seconds"
cpu1=$(ticks)
wall1=$(date +%s.%N)
line="$(grep '^sky: ' "$home/out.log" | tail -1)"
awk -v c="$((cpu1 - cpu0))" -v hz="$(getconf CLK_TCK)" -v w0="$wall0" -v w1="$wall1" -v z="$zoom" -v l="$line" \
    'BEGIN { printf "zoom %s: %.1f %% of one core over %.1f s (%s)\n", z, 100 * c / hz / (w1 - w0), w1 - w0, l }'

kill -INT "$pid"
deadline=$((SECONDS + 120))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.25; done
pid=""
