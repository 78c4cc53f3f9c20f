# The framework comes from Debian's juce-modules-source. The system changes it in
# a few places, kept as patches in framework-changes/: the installed modules are
# copied into the build tree, every patch is applied there, and the modules are
# registered from that copy. /usr/share/juce is never touched.

set(QUORVEL_JUCE_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE CMake support")
set(QUORVEL_JUCE_MODULES_SOURCE "/usr/share/juce/modules" CACHE PATH "Debian's JUCE modules")
set(QUORVEL_JUCEAIDE "/usr/lib/x86_64-linux-gnu/juce/juceaide" CACHE FILEPATH "Debian's juceaide")

foreach(required ${QUORVEL_JUCE_CMAKE_DIR}/JUCEUtils.cmake ${QUORVEL_JUCE_MODULES_SOURCE}/juce_core ${QUORVEL_JUCEAIDE})
    if(NOT EXISTS ${required})
        message(FATAL_ERROR "${required} is missing: install Debian's juce-modules-source (see README.md)")
    endif()
endforeach()

find_program(QUORVEL_PATCH patch REQUIRED)

set(QUORVEL_FRAMEWORK_DIR ${CMAKE_BINARY_DIR}/framework)
set(QUORVEL_MODULES_DIR ${QUORVEL_FRAMEWORK_DIR}/modules)

file(GLOB QUORVEL_FRAMEWORK_PATCHES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/framework-changes/*.patch)
list(SORT QUORVEL_FRAMEWORK_PATCHES)

# The copy is redone whenever the set of patches or their contents change.
set(stamp_text "juce-7.0.5\n")
foreach(p ${QUORVEL_FRAMEWORK_PATCHES})
    file(SHA256 ${p} h)
    get_filename_component(n ${p} NAME)
    string(APPEND stamp_text "${n} ${h}\n")
endforeach()
set(stamp_file ${QUORVEL_FRAMEWORK_DIR}/applied.txt)
set(old_stamp "")
if(EXISTS ${stamp_file})
    file(READ ${stamp_file} old_stamp)
endif()

if(NOT old_stamp STREQUAL stamp_text OR NOT EXISTS ${QUORVEL_MODULES_DIR}/juce_core)
    message(STATUS "Copying the framework modules into ${QUORVEL_MODULES_DIR}")
    file(REMOVE_RECURSE ${QUORVEL_FRAMEWORK_DIR})
    file(MAKE_DIRECTORY ${QUORVEL_FRAMEWORK_DIR})
    file(COPY ${QUORVEL_JUCE_MODULES_SOURCE}/ DESTINATION ${QUORVEL_MODULES_DIR})
    foreach(p ${QUORVEL_FRAMEWORK_PATCHES})
        message(STATUS "Applying framework change ${p}")
        execute_process(COMMAND ${QUORVEL_PATCH} -p1 -N --no-backup-if-mismatch -r - -i ${p}
                        WORKING_DIRECTORY ${QUORVEL_MODULES_DIR}
                        RESULT_VARIABLE patch_result
                        OUTPUT_VARIABLE patch_out ERROR_VARIABLE patch_out)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE ${QUORVEL_FRAMEWORK_DIR})
            message(FATAL_ERROR "The framework change ${p} does not apply:\n${patch_out}")
        endif()
    endforeach()
    file(WRITE ${stamp_file} "${stamp_text}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_FRAMEWORK_PATCHES})

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION ${QUORVEL_JUCEAIDE})
endif()

include(${QUORVEL_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake)
include(${QUORVEL_JUCE_CMAKE_DIR}/JUCEUtils.cmake)
set(JUCE_MODULES_DIR ${QUORVEL_MODULES_DIR} CACHE INTERNAL "The path to the framework modules")

foreach(module juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
               juce_audio_processors juce_audio_utils juce_core juce_cryptography juce_data_structures
               juce_dsp juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl)
    juce_add_module(${QUORVEL_MODULES_DIR}/${module} ALIAS_NAMESPACE juce)
endforeach()

# Debian strips the framework's bundled codecs; the system's libraries stand in.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVEL_SYSLIBS REQUIRED IMPORTED_TARGET GLOBAL flac libjpeg libpng zlib libcurl)
