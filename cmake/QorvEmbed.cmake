# qorv_embed_file(TARGET <target> INPUT <file> HEADER <include path> FUNCTION <qualified name>)
# Compiles the bytes of INPUT into TARGET as a function returning them:
#   std::span<const std::uint8_t> <qualified name>();
# declared by the component in HEADER. The source is generated at build time
# and regenerated whenever INPUT changes.
function(qorv_embed_file)
  cmake_parse_arguments(E "" "TARGET;INPUT;HEADER;FUNCTION" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${E_FUNCTION}" stem)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  # The compile check builds and runs no tool, so a file that one writes
  # during the build (the audio catalogue) is embedded empty there: the
  # generated source compiles the same whatever bytes it holds.
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${E_INPUT}" NORMALIZE written_by_the_build)
  if(QORV_COMPILE_CHECK AND written_by_the_build)
    set(E_INPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.empty)
    if(NOT EXISTS ${E_INPUT})
      file(WRITE ${E_INPUT} "")
    endif()
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_INPUT} -DOUTPUT=${output} -DHEADER=${E_HEADER} -DFUNCTION=${E_FUNCTION}
            -P ${CMAKE_SOURCE_DIR}/cmake/QorvEmbedWrite.cmake
    DEPENDS ${E_INPUT} ${CMAKE_SOURCE_DIR}/cmake/QorvEmbedWrite.cmake
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${output})
endfunction()
