# The window's two typefaces come from Debian's font packages (tools/setup.sh
# installs them) and are embedded as Base64 pieces generated at build time by
# tools/font_pieces.py, which needs Debian's python3-fonttools. Each font's
# licence is copied beside the generated source and into the deliverables'
# folder.

set(QUORVEL_CHROME_FONT "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-SemiBold.otf" CACHE FILEPATH "Chrome typeface (fonts-league-spartan)")
set(QUORVEL_CHROME_FONT_LICENCE "/usr/share/doc/fonts-league-spartan/copyright" CACHE FILEPATH "Licence of the chrome typeface")
set(QUORVEL_NUMBER_FONT "/usr/share/fonts/opentype/b612/B612Mono-Regular.otf" CACHE FILEPATH "Number typeface (fonts-b612)")
set(QUORVEL_NUMBER_FONT_LICENCE "/usr/share/doc/fonts-b612/copyright" CACHE FILEPATH "Licence of the number typeface")

foreach(required ${QUORVEL_CHROME_FONT} ${QUORVEL_CHROME_FONT_LICENCE} ${QUORVEL_NUMBER_FONT} ${QUORVEL_NUMBER_FONT_LICENCE})
    if(NOT EXISTS ${required})
        message(FATAL_ERROR "${required} is missing: install Debian's fonts-league-spartan and fonts-b612 (tools/setup.sh)")
    endif()
endforeach()

# Debian's interpreter, where python3-fonttools lives (a python3 earlier on the
# PATH may be another one).
find_program(QUORVEL_FONT_PYTHON python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVEL_FONT_PYTHON)
    find_program(QUORVEL_FONT_PYTHON python3 REQUIRED)
endif()
execute_process(COMMAND ${QUORVEL_FONT_PYTHON} -c "import fontTools.subset"
                RESULT_VARIABLE fonttools_missing OUTPUT_QUIET ERROR_QUIET)
if(fonttools_missing)
    message(FATAL_ERROR "${QUORVEL_FONT_PYTHON} cannot import fontTools: install Debian's python3-fonttools (tools/setup.sh)")
endif()

set(QUORVEL_FONT_OUT ${CMAKE_BINARY_DIR}/resources/fonts)
file(MAKE_DIRECTORY ${QUORVEL_FONT_OUT})

function(quorvel_font_pieces target kind font licence symbol licence_name)
    set(cpp ${QUORVEL_FONT_OUT}/${symbol}.cpp)
    set(text ${QUORVEL_FONT_OUT}/${licence_name})
    add_custom_command(
        OUTPUT ${cpp} ${text}
        COMMAND ${QUORVEL_FONT_PYTHON} ${PROJECT_SOURCE_DIR}/tools/font_pieces.py
                --font ${font} --kind ${kind} --symbol ${symbol}
                --licence ${licence} --out ${cpp} --licence-out ${text}
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/font_pieces.py ${font} ${licence}
        COMMENT "Embedding ${font}"
        VERBATIM)
    target_sources(${target} PRIVATE ${cpp} ${text})
endfunction()

function(quorvel_add_fonts target)
    quorvel_font_pieces(${target} chrome ${QUORVEL_CHROME_FONT} ${QUORVEL_CHROME_FONT_LICENCE}
                        chromeTypefacePieces LeagueSpartan-LICENCE.txt)
    quorvel_font_pieces(${target} number ${QUORVEL_NUMBER_FONT} ${QUORVEL_NUMBER_FONT_LICENCE}
                        numberTypefacePieces B612-LICENCE.txt)
    # The licences go out with the deliverables.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/Licences
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${QUORVEL_FONT_OUT}/LeagueSpartan-LICENCE.txt ${QUORVEL_FONT_OUT}/B612-LICENCE.txt
                $<TARGET_FILE_DIR:${target}>/Licences
        VERBATIM)
endfunction()
