#!/usr/bin/env bash
# The build's identity is taken at every build, not when the build is
# configured: a throwaway git repository with a small program built on the
# project's own identity target. A commit, a changed file and a commit to the
# engine each show in the program after a plain build; a build with nothing
# changed rewrites nothing, so nothing is compiled or linked again.
#
# build_identity.sh <cmake/BuildIdentity.cmake> <work folder> <generator> <c++ compiler>
set -euo pipefail
module="$1"
work="$2"
generator="$3"
compiler="$4"

rm -rf "$work"
mkdir -p "$work/home" "$work/src/engine"
src="$work/src"
build="$work/build"
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=Probe GIT_AUTHOR_EMAIL=probe@example.invalid
export GIT_COMMITTER_NAME=Probe GIT_COMMITTER_EMAIL=probe@example.invalid
unset SOURCE_DATE_EPOCH GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat >"$src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(identity_probe CXX)
include("$module")
quorvel_add_build_identity(probe_identity \${CMAKE_BINARY_DIR}/generated/QuorvelBuildInfo.h)
add_executable(probe probe.cpp)
target_include_directories(probe PRIVATE \${CMAKE_BINARY_DIR}/generated)
add_dependencies(probe probe_identity)
EOF
cat >"$src/probe.cpp" <<'EOF'
#include "QuorvelBuildInfo.h"
#include <cstdio>
int main()
{
    std::printf("%s %d %lld %s\n", QUORVEL_BUILD_HASH, QUORVEL_BUILD_DIRTY ? 1 : 0, QUORVEL_BUILD_STAMP, QUORVEL_CORE_HASH);
}
EOF
echo "first" >"$src/engine/hall.txt"
echo "first" >"$src/notes.txt"
git -C "$src" init -q
git -C "$src" add -A
git -C "$src" commit -qm "first"

cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release >/dev/null
header="$build/generated/QuorvelBuildInfo.h"

build_and_read() {
    cmake --build "$build" >/dev/null
    read -r hash dirty stamp core < <("$build/probe")
}

times() {
    stat -c '%y' "$header" "$build/probe" "$object" "$build/CMakeCache.txt"
}

expect() { # what, wanted hash, dirty flag, core hash
    [ "$hash" = "$2" ] || fail "$1: the hash is '$hash', not '$2'"
    [ "$dirty" = "$3" ] || fail "$1: the dirty flag is $dirty, not $3"
    [ "$core" = "$4" ] || fail "$1: the engine's hash is '$core', not '$4'"
    [[ "$stamp" =~ ^20[0-9]{12}$ ]] || fail "$1: the stamp $stamp is no time"
}

short() { git -C "$src" rev-parse --short=7 HEAD; }
engine_commit() { git -C "$src" log -1 --format=%h --abbrev=7 -- engine; }

start="$(date -u +%Y%m%d%H%M%S)"
build_and_read
object="$(find "$build" -name 'probe.cpp.o' | head -n1)"
[ -n "$object" ] || fail "no object file for the probe"
expect "first build" "$(short)" 0 "$(engine_commit)"
first_core="$core"
first_stamp="$stamp"
[ "$first_stamp" -ge "$start" ] && [ "$first_stamp" -le "$(date -u +%Y%m%d%H%M%S)" ] \
    || fail "the stamp $first_stamp is not the time of the first build"

# Nothing changed: the header, the object, the program and the configuration
# keep their times.
was="$(times)"
sleep 1.1
build_and_read
[ "$(times)" = "$was" ] || fail "a build with nothing changed rewrote something:
$was
---
$(times)"
[ "$stamp" = "$first_stamp" ] || fail "the stamp moved without a change"

# A new commit, built without configuring again.
echo "second" >"$src/notes.txt"
git -C "$src" commit -qam "second"
build_and_read
expect "after a commit" "$(short)" 0 "$first_core"
[ "$stamp" -gt "$first_stamp" ] || fail "the stamp $stamp is not that of the new build (was $first_stamp)"
[ "$(stat -c '%y' "$build/CMakeCache.txt")" = "$(echo "$was" | sed -n 4p)" ] || fail "the build configured again"

# A changed tracked file makes the tree dirty; committing it clean again.
committed="$(short)"
echo "edited" >"$src/notes.txt"
build_and_read
expect "with an uncommitted change" "$committed" 1 "$first_core"
git -C "$src" commit -qam "third"
build_and_read
expect "after committing it" "$(short)" 0 "$first_core"

# A commit to the engine moves the engine's hash.
echo "second" >"$src/engine/hall.txt"
git -C "$src" commit -qam "engine"
build_and_read
expect "after an engine commit" "$(short)" 0 "$(engine_commit)"
[ "$core" != "$first_core" ] || fail "the engine's hash did not move"

echo "the identity follows the tree at every build and rests when it does not change"
