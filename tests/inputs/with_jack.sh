#!/usr/bin/env bash
# Runs a command against a private JACK server on the dummy driver (48 kHz,
# 512-sample periods, 8 capture and 2 playback ports): a real audio device on
# a machine without sound hardware. Exits 77 (skipped) when jackd is missing.
set -euo pipefail
if ! command -v jackd >/dev/null || ! command -v jack_lsp >/dev/null; then
    echo "jackd is not installed (Debian jackd2): skipped"
    exit 77
fi
server="quorvel-inputs-$$-$RANDOM"
log="$(mktemp)"
# -r before -d: no real-time scheduling needed; -r after -d: the rate.
# A loaded machine (a parallel test run) answers clients slowly: a generous
# client time-out keeps the first connection from failing.
jackd -n "$server" -r -t 5000 -d dummy -r 48000 -p 512 -C 8 -P 2 >"$log" 2>&1 &
jack_pid=$!
cleanup() {
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
# The port list is read whole before it is searched: a search that stops early
# must not fail the listing (pipefail).
up() { local ports; ports="$(jack_lsp 2>/dev/null || true)"; grep -qx 'system:capture_8' <<<"$ports"; }
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    up && break
    kill -0 "$jack_pid" 2>/dev/null || { echo "jackd did not start:"; cat "$log"; exit 1; }
    sleep 0.1
done
up || { echo "jackd did not come up:"; cat "$log"; exit 1; }

export QUORVEL_TEST_JACK=1
"$@"
