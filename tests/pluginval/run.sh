#!/usr/bin/env bash
# Runs pluginval at strictness level 10 on the VST3 bundle whose binary is
# given, in a private home, and fails when any of its tests fails.
#   run.sh PLUGINVAL BUNDLE_BINARY LOG_DIR
set -euo pipefail
pluginval="$1"
binary="$2"
logs="$3"
if [ -z "$pluginval" ] || [ ! -x "$pluginval" ]; then
    echo "pluginval not found: set QUORVEL_PLUGINVAL (CMake) or QUORVEL_PLUGINVAL_DIR (at configure time)"
    # CI must never pass without the validator; a checkout without it skips.
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: skipped (the test command starts one; the editor tests need it)"
    exit 77
fi
# The binary sits at Quorvel.vst3/Contents/x86_64-linux/Quorvel.so.
bundle="$(cd "$(dirname "$binary")/../.." && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$logs"
HOME="$home" XDG_CONFIG_HOME="$home/.config" MARLOBENDIX_GL_DIR="$home/gl" \
    "$pluginval" --strictness-level 10 --validate-in-process --output-dir "$logs" --validate "$bundle"
