# Fails when a compile command of the build names the checkout or the build
# directory in a definition, or compiles test code (GoogleTest's assertions
# name their file) without writing __FILE__ relative to the checkout: such an
# object differs from one checkout directory to the next, so a fresh clone
# could not take it from the compiler cache (see cmake/QorvBuildPaths.cmake).
# Run in the build directory:
#   cmake -DSOURCE_DIR=<checkout> -DBINARY_DIR=<build> -P check-relocatable-objects.cmake
file(STRINGS ${BINARY_DIR}/compile_commands.json commands REGEX "\"command\": ")
if(NOT commands)
  message(FATAL_ERROR "no compile commands in ${BINARY_DIR}/compile_commands.json")
endif()
set(found)
foreach(place IN ITEMS "${SOURCE_DIR}" "${BINARY_DIR}")
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" place "${place}")
  foreach(command IN LISTS commands)
    if(command MATCHES "-D([A-Za-z_][A-Za-z0-9_]*)=[^ ]*${place}" AND command MATCHES "-o ([^ ]+)")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" checkout "${SOURCE_DIR}")
foreach(command IN LISTS commands)
  if(command MATCHES "-DGTEST_HAS_PTHREAD" AND NOT command MATCHES "-fmacro-prefix-map=${checkout}/="
     AND command MATCHES "-o ([^ ]+)")
    list(APPEND found "${CMAKE_MATCH_1} (__FILE__)")
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(LENGTH found count)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "${count} objects are compiled with a definition naming the checkout or the build:\n  ${listed}")
endif()
list(LENGTH commands count)
message(STATUS "${count} compile commands, none naming the checkout or the build in a definition")
