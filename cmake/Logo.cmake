# The maker's logo, an SVG drawn by hand for this product (resources/), embedded
# as a byte array generated at build time.
set(QUORVEL_LOGO_SVG ${PROJECT_SOURCE_DIR}/resources/quillerwick-logo.svg)
set(QUORVEL_LOGO_OUT ${CMAKE_BINARY_DIR}/resources/logo)
file(MAKE_DIRECTORY ${QUORVEL_LOGO_OUT})

function(quorvel_add_logo target)
    set(cpp ${QUORVEL_LOGO_OUT}/QuillerwickLogo.cpp)
    add_custom_command(OUTPUT ${cpp}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${QUORVEL_LOGO_SVG} -DOUTPUT=${cpp} -DSYMBOL=logoSvg
                -DNAMESPACE=marlobendix::appkit::chrome::detail -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
        DEPENDS ${QUORVEL_LOGO_SVG} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
        COMMENT "Embedding the maker's logo")
    target_sources(${target} PRIVATE ${cpp})
endfunction()
