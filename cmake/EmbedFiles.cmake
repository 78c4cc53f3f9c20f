# Embedded byte-block tables. quorvel_embed_table(<target> <Table> <folder> <file>...)
# makes the static library <target> holding the named files of <folder> in
# the order given, with the header "sky/<Table>.h" (namespace
# quorvel::sky::<Table>). While any of the files is missing the library is
# not made: the check runs again whenever the folder changes.
include_guard(GLOBAL)

add_executable(quorvel_embed_files ${PROJECT_SOURCE_DIR}/tools/embed/embed_files.cpp)
target_compile_features(quorvel_embed_files PRIVATE cxx_std_17)

function(quorvel_embed_table target table folder)
    set(files ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder})
    set(missing "")
    set(inputs "")
    foreach(f IN LISTS files)
        if(EXISTS ${folder}/${f})
            list(APPEND inputs ${folder}/${f})
        else()
            list(APPEND missing ${f})
        endif()
    endforeach()
    list(LENGTH files total)
    if(missing)
        list(LENGTH missing n)
        list(GET missing 0 first)
        message(STATUS "${table}: ${n} of ${total} files are not in ${folder} yet (such as ${first}); the table stays out of the build")
        return()
    endif()

    set(out ${CMAKE_BINARY_DIR}/generated/sky)
    file(MAKE_DIRECTORY ${out})
    set(outputs ${out}/${table}.h ${out}/${table}.cpp)
    math(EXPR last "${total} - 1")
    foreach(i RANGE ${last})
        list(APPEND outputs ${out}/${table}_${i}.cpp)
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND quorvel_embed_files ${table} ${folder} ${out} ${files}
        DEPENDS quorvel_embed_files ${inputs}
        COMMENT "Embedding ${total} files as ${table}"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC quorvel_sky_model)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    string(TOUPPER ${table} upper)
    target_compile_definitions(${target} INTERFACE QUORVEL_HAS_${upper}=1)
    message(STATUS "${table}: ${total} files embedded")
endfunction()
