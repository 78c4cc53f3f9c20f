# What the about panel shows of this build, taken when the build is
# configured: the short commit hash, whether the tree had uncommitted changes,
# the time (UTC, yyyymmddhhmmss) and the short hash of the last commit that
# touched the engine. A tree without git gives empty hashes. And the product
# logo picture, drawn by tools/make_logo.py at build time.

find_package(Git QUIET)
set(QUORVEL_BUILD_HASH "")
set(QUORVEL_CORE_HASH "")
set(QUORVEL_BUILD_DIRTY false)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE QUORVEL_BUILD_HASH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h --abbrev=7 -- engine
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE QUORVEL_CORE_HASH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_changes STREQUAL "")
        set(QUORVEL_BUILD_DIRTY true)
    endif()
endif()
# Only a plain hash may reach the source.
foreach(hash_var QUORVEL_BUILD_HASH QUORVEL_CORE_HASH)
    if(NOT ${hash_var} MATCHES "^[0-9a-f]+$")
        set(${hash_var} "")
    endif()
endforeach()
string(TIMESTAMP QUORVEL_BUILD_STAMP "%Y%m%d%H%M%S" UTC)

set(QUORVEL_ABOUT_OUT ${CMAKE_BINARY_DIR}/resources/about)
file(MAKE_DIRECTORY ${QUORVEL_ABOUT_OUT})
file(CONFIGURE OUTPUT ${QUORVEL_ABOUT_OUT}/QuorvelBuildInfo.h CONTENT
"#pragma once
// Written when the build was configured (cmake/About.cmake).
#define QUORVEL_BUILD_HASH \"@QUORVEL_BUILD_HASH@\"
#define QUORVEL_BUILD_STAMP @QUORVEL_BUILD_STAMP@LL
#define QUORVEL_BUILD_DIRTY @QUORVEL_BUILD_DIRTY@
#define QUORVEL_CORE_HASH \"@QUORVEL_CORE_HASH@\"
" @ONLY)

function(quorvel_add_about target)
    find_program(QUORVEL_LOGO_PYTHON python3 HINTS /usr/bin NO_DEFAULT_PATH)
    if(NOT QUORVEL_LOGO_PYTHON)
        find_program(QUORVEL_LOGO_PYTHON python3 REQUIRED)
    endif()
    set(cpp ${QUORVEL_ABOUT_OUT}/AboutLogo.cpp)
    set(png ${QUORVEL_ABOUT_OUT}/AboutLogo.png)
    add_custom_command(
        OUTPUT ${cpp} ${png}
        COMMAND ${QUORVEL_LOGO_PYTHON} ${PROJECT_SOURCE_DIR}/tools/make_logo.py --png ${png} --cpp ${cpp}
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_logo.py
        COMMENT "Drawing the about panel's logo picture"
        VERBATIM)
    target_sources(${target} PRIVATE ${cpp})
    target_include_directories(${target} PRIVATE ${QUORVEL_ABOUT_OUT})
endfunction()
