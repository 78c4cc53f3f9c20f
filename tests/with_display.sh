#!/usr/bin/env bash
# Runs one test on an X display of its own. Tests run in parallel, and a window
# that another test maps under the pointer, or a pointer another test moves,
# would otherwise end this test's drags and change its focus and captures.
# Without Xvfb the test runs on whatever display there is.
set -euo pipefail
command -v Xvfb >/dev/null || exec "$@"

number_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -f "$number_file"
}
trap cleanup EXIT

# Xvfb writes the display number it chose once it accepts clients. A loaded
# machine (many tests starting at once) can take seconds to get there.
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q '^[0-9]' "$number_file" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
    sleep 0.05
done
grep -q '^[0-9]' "$number_file" || { echo "Xvfb gave no display"; exit 1; }
export DISPLAY=":$(head -n 1 "$number_file")"

status=0
"$@" || status=$?
exit "$status"
