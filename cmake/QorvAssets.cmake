# The runtime asset root, build/assets: the committed assets/ (each entry
# linked in) and what the build generates beside it (shaders). Programs that
# read assets run in build/, so "assets/..." paths resolve there.
set(QORV_ASSET_DIR ${CMAKE_BINARY_DIR}/assets)

# qorv_runtime_assets()
# Links every top-level entry of the committed assets/ into the asset root.
# `sounds` is a folder of its own there, with each committed entry linked in,
# because the build writes the soundtrack into it (sounds/music/).
function(qorv_runtime_assets)
  file(MAKE_DIRECTORY ${QORV_ASSET_DIR})
  file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/assets ${CMAKE_SOURCE_DIR}/assets/*)
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "sounds")
      file(MAKE_DIRECTORY ${QORV_ASSET_DIR}/sounds)
      file(GLOB sounds CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/assets/sounds ${CMAKE_SOURCE_DIR}/assets/sounds/*)
      foreach(sound IN LISTS sounds)
        if(NOT EXISTS ${QORV_ASSET_DIR}/sounds/${sound})
          file(CREATE_LINK ${CMAKE_SOURCE_DIR}/assets/sounds/${sound} ${QORV_ASSET_DIR}/sounds/${sound} SYMBOLIC)
        endif()
      endforeach()
    elseif(NOT EXISTS ${QORV_ASSET_DIR}/${entry})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/assets/${entry} ${QORV_ASSET_DIR}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# qorv_shaders(TARGET <name> SOURCES <glsl>... [OUTPUT_DIR <dir>] [INCLUDES <glsl>...])
# Compiles each GLSL file with glslc for Vulkan 1.1 into <dir>/<file>.spv
# (default: the asset root's shaders/) as part of the build; INCLUDES are the
# files they #include (rebuilt when those change).
find_program(QORV_GLSLC glslc REQUIRED)
function(qorv_shaders)
  cmake_parse_arguments(S "" "TARGET;OUTPUT_DIR" "SOURCES;INCLUDES" ${ARGN})
  list(TRANSFORM S_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(NOT S_OUTPUT_DIR)
    set(S_OUTPUT_DIR ${QORV_ASSET_DIR}/shaders)
  endif()
  set(outputs)
  foreach(source IN LISTS S_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET source FILENAME name)
    set(output ${S_OUTPUT_DIR}/${name}.spv)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${S_OUTPUT_DIR}
      COMMAND ${QORV_GLSLC} --target-env=vulkan1.1 -Werror -o ${output} ${source}
      DEPENDS ${source} ${S_INCLUDES}
      COMMENT "glslc ${name}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  add_custom_target(${S_TARGET} ALL DEPENDS ${outputs})
endfunction()
