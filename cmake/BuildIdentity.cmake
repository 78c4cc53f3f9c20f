# The build's identity as the about panel shows it: the short commit hash,
# whether the tree had uncommitted changes, the short hash of the last commit
# that touched the engine, and the build time (UTC, yyyymmddhhmmss).
#
# Included, it offers quorvel_add_build_identity(), a target that runs this
# file as a script at every build. Run as a script, it reads git and rewrites
# the header only when the identity changed, so an unchanged identity leaves
# the header's time stamp alone and nothing is compiled or linked again. The
# build time is therefore the time of the build at which the identity last
# changed (SOURCE_DATE_EPOCH, when set, gives that time instead).

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    # quorvel_add_build_identity(<target> <header>): <target> writes <header>
    # for the sources of PROJECT_SOURCE_DIR; make the users of the header
    # depend on <target>.
    function(quorvel_add_build_identity target header)
        find_package(Git QUIET)
        get_filename_component(folder ${header} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        add_custom_target(${target}
            COMMAND ${CMAKE_COMMAND} -DQUORVEL_SOURCE=${PROJECT_SOURCE_DIR} -DQUORVEL_HEADER=${header}
                    -DQUORVEL_GIT=${GIT_EXECUTABLE} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
            BYPRODUCTS ${header}
            VERBATIM)
    endfunction()
    return()
endif()

cmake_minimum_required(VERSION 3.22)
set(hash "")
set(core "")
set(dirty false)
if(QUORVEL_GIT)
    # --no-optional-locks: a build must not take the index lock from a git
    # command the developer runs at the same time.
    execute_process(COMMAND ${QUORVEL_GIT} --no-optional-locks rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${QUORVEL_SOURCE}
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${QUORVEL_GIT} --no-optional-locks log -1 --format=%h --abbrev=7 -- engine
                    WORKING_DIRECTORY ${QUORVEL_SOURCE}
                    OUTPUT_VARIABLE core OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${QUORVEL_GIT} --no-optional-locks status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${QUORVEL_SOURCE}
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT changes STREQUAL "")
        set(dirty true)
    endif()
endif()
# Only a plain hash may reach the source.
foreach(var hash core)
    if(NOT ${var} MATCHES "^[0-9a-f]+$")
        set(${var} "")
    endif()
endforeach()

set(content "#pragma once
// Written by cmake/BuildIdentity.cmake when the build's identity changed; the
// stamp is the time of that build.
#define QUORVEL_BUILD_HASH \"${hash}\"
#define QUORVEL_BUILD_STAMP %STAMP%LL
#define QUORVEL_BUILD_DIRTY ${dirty}
#define QUORVEL_CORE_HASH \"${core}\"
")

if(EXISTS ${QUORVEL_HEADER})
    file(READ ${QUORVEL_HEADER} written)
    string(REGEX REPLACE "QUORVEL_BUILD_STAMP [0-9]+LL" "QUORVEL_BUILD_STAMP %STAMP%LL" written "${written}")
    if(written STREQUAL content)
        return()
    endif()
endif()

string(TIMESTAMP stamp "%Y%m%d%H%M%S" UTC)
string(REPLACE "%STAMP%" "${stamp}" content "${content}")
# Written beside it and renamed: an interrupted build leaves no half header.
file(WRITE ${QUORVEL_HEADER}.part "${content}")
file(RENAME ${QUORVEL_HEADER}.part ${QUORVEL_HEADER})
