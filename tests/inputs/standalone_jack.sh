#!/usr/bin/env bash
# The standalone program on a real audio device: JACK's dummy driver (run this
# through with_jack.sh). Its settings choose the JACK interface "system" at
# 48 kHz and 512 samples; the program must open it with the processor's two
# inputs and two outputs connected, show its window, and quit when asked,
# keeping the device in its settings. A picture of the screen goes to $2.
set -euo pipefail
program="$1"
picture="$2"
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

HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" "$program" >"$home/out.log" 2>&1 &
pid=$!

connected() { local after; after="$(grep -A1 -x "$1" <<<"$ports" || true)"; grep -q "$2" <<<"$after"; }
# The ports come with the device, the connections once it is opened: both are
# waited for, long enough for a loaded machine.
ports=""
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    ports="$(jack_lsp -c 2>/dev/null || true)"
    connected 'Quorvel:out_1' 'system:playback_1' && connected 'Quorvel:in_1' 'system:capture_1' && break
    kill -0 "$pid" 2>/dev/null || { echo "the program died:"; cat "$home/out.log"; exit 1; }
    sleep 0.1
done
grep -q '^Quorvel:' <<<"$ports" || { echo "the program never joined the JACK server:"; echo "$ports"; cat "$home/out.log"; exit 1; }

fail=0
# Two inputs fed from the interface's first capture ports, two outputs to its playback ports.
for p in in_1 in_2 out_1 out_2; do
    grep -qx "Quorvel:$p" <<<"$ports" || { echo "no port Quorvel:$p"; fail=1; }
done
connected 'Quorvel:out_1' 'system:playback_1' || { echo "out_1 is not connected"; fail=1; }
connected 'Quorvel:in_1' 'system:capture_1' || { echo "in_1 is not connected"; fail=1; }

if command -v import >/dev/null; then
    mkdir -p "$(dirname "$picture")"
    import -window root "$picture" 2>/dev/null || echo "no picture of the screen could be taken"
fi

kill -0 "$pid" 2>/dev/null || { echo "the program died while running:"; cat "$home/out.log"; exit 1; }
kill -INT "$pid"
# A sanitizer build on a loaded machine takes many seconds to quit; a
# program that hangs still fails.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not quit when asked"
    exit 1
fi
wait "$pid" && status=0 || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "the program exited with status $status:"; cat "$home/out.log"; fail=1; }

settings="$home/.config/Quorvel/Quorvel.settings"
grep -q 'deviceType="JACK"' "$settings" || { echo "the JACK device is not kept in the settings:"; cat "$settings"; fail=1; }
[ "$fail" -eq 0 ] || { echo "ports seen:"; echo "$ports"; exit 1; }
echo "1 passed, 0 failed"
