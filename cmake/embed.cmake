# embed_files(OUT_VAR SYMBOL file...) generates a C++ source that holds each file's bytes and
# defines `zozure::embedded::SYMBOL()`, returning the list of {name, bytes} for the given files.
function(embed_files out symbol)
  set(gen "${CMAKE_BINARY_DIR}/generated/embed_${symbol}.cpp")
  # The file list travels as one -D argument: its semicolons must reach the script as they are,
  # not split the command into several (which breaks any list of more than one file).
  string(REPLACE ";" "$<SEMICOLON>" files_arg "${ARGN}")
  add_custom_command(
    OUTPUT "${gen}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${gen} -DSYMBOL=${symbol} "-DFILES=${files_arg}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake"
    DEPENDS ${ARGN} "${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out} "${gen}" PARENT_SCOPE)
endfunction()
