#!/usr/bin/env bash
# Sets everything up, builds, and starts the standalone program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$here/build}"
bash "$here/tools/setup.sh"
exec "$build/wrappers/Quorvel_artefacts/Release/Standalone/Quorvel" "$@"
