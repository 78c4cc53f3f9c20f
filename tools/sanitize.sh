#!/usr/bin/env bash
# Builds every test suite with ThreadSanitizer, and again with
# AddressSanitizer and UndefinedBehaviorSanitizer, each in a build folder of
# its own (build-tsan, build-asan), and runs them all under each through the
# test command. Any sanitizer report fails the run.
#
#   bash tools/sanitize.sh                # both
#   bash tools/sanitize.sh thread         # or only one: thread, address
#   QUORVEL_JOBS=8 bash tools/sanitize.sh # fewer parallel build jobs
#
# pluginval is left out: it is a program built without sanitizers, and an
# instrumented plug-in cannot be loaded into it. The suppression files beside
# this script name only the framework's and the system's own noise; under
# AddressSanitizer every program also preloads keep_mesa_loaded.c (built here
# into the build folder), which keeps Mesa's GL libraries mapped to the end
# so that the blocks they hold stay theirs (see that file).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
supp="$here/tools/sanitizers"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(thread address)

status=0
for kind in "${kinds[@]}"; do
    case "$kind" in
        thread) dir="$here/build-tsan" ;;
        address) dir="$here/build-asan" ;;
        *) echo "unknown sanitizer '$kind': thread or address" >&2; exit 2 ;;
    esac
    echo "=== $kind sanitizer: $dir"
    preload=""
    if [ "$kind" = address ]; then
        mkdir -p "$dir"
        cc -shared -fPIC -O2 -o "$dir/keep_mesa_loaded.so" "$supp/keep_mesa_loaded.c" -ldl
        preload="$dir/keep_mesa_loaded.so"
    fi
    # A library preloaded ahead of the sanitizer's runtime (that one, and the
    # tests' own failing JPEG reader) is allowed: neither defines anything
    # the runtime intercepts but dlclose, which it passes on.
    if ! env \
        QUORVEL_BUILD_DIR="$dir" \
        QUORVEL_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=$kind" \
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$supp/tsan.supp" \
        ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 strict_string_checks=1 verify_asan_link_order=0" \
        LD_PRELOAD="$preload" \
        LSAN_OPTIONS="suppressions=$supp/lsan.supp print_suppressions=0" \
        UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 suppressions=$supp/ubsan.supp" \
        bash "$here/tools/test.sh" -E '^pluginval$'; then
        echo "=== $kind sanitizer: FAILED"
        status=1
    else
        echo "=== $kind sanitizer: clean"
    fi
done
exit $status
