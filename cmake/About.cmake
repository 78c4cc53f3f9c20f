# What the about panel shows of this build: its identity, taken at every build
# (cmake/BuildIdentity.cmake; a tree without git gives empty hashes), and the
# product logo picture, drawn by tools/make_logo.py at build time.

set(QUORVEL_ABOUT_OUT ${CMAKE_BINARY_DIR}/resources/about)
file(MAKE_DIRECTORY ${QUORVEL_ABOUT_OUT})
include(${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.cmake)
quorvel_add_build_identity(quorvel_build_identity ${QUORVEL_ABOUT_OUT}/QuorvelBuildInfo.h)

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
    add_dependencies(${target} quorvel_build_identity)
endfunction()
