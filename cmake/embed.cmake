# embed_files(OUT_VAR SYMBOL file...) generates a C++ source that holds each file's bytes and
# defines `zozure::embedded::SYMBOL()`, returning the list of {name, bytes} for the given files.
function(embed_files out symbol)
  set(gen "${CMAKE_BINARY_DIR}/generated/embed_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${gen}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${gen} -DSYMBOL=${symbol} "-DFILES=${ARGN}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake"
    DEPENDS ${ARGN} "${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake"
    COMMENT "Embedding ${symbol}")
  set(${out} "${gen}" PARENT_SCOPE)
endfunction()
