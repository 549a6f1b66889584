# Project-wide compile settings and helpers for components, tests, benchmarks
# and fuzz targets. Every target of the project goes through these helpers so
# the determinism flags cannot be forgotten.

# The simulation must give the same bits on every x86-64 machine and in every
# build type: no contraction into FMA, no fast-math, no -march=native.
add_library(qorv_flags INTERFACE)
# A target with the property QORV_UNOPTIMIZED (see qorv_unoptimized_twin, and
# the test binaries below) is compiled at -O0 in every build type.
target_compile_options(qorv_flags INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-fast-math
  $<IF:$<BOOL:$<TARGET_PROPERTY:QORV_UNOPTIMIZED>>,-O0,$<$<CONFIG:Release>:-O2>>)
# The compile check (make clang-check) only proves that the sources compile:
# each object is a syntax-only pass over its source with the build's own
# flags (the compiler cache keeps its verdict and its dependency file), and
# the object and the libraries are empty stand-ins, so nothing is generated
# or linked.
if(QORV_COMPILE_CHECK)
  foreach(lang IN ITEMS C CXX)
    set(CMAKE_${lang}_COMPILE_OBJECT
      "<CMAKE_${lang}_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE> && <CMAKE_COMMAND> -E touch <OBJECT>")
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
  endforeach()
  # Ninja compiles a target's objects only after everything the target
  # depends on: a test that runs Game or Skelvarn would link them, and the
  # audio catalogue's tests would synthesise the soundtrack, before a single
  # object of theirs compiled. The check runs nothing, so it keeps only the
  # dependencies that linking brings (and the embedded sources it compiles).
  function(add_dependencies)
  endfunction()
endif()
# The tree is warning-free with g++, and with clang in the compile check
# (make clang-check); keep it so. The fuzz build, which compiles the same
# sources with clang and the sanitizers, keeps going past a warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR QORV_COMPILE_CHECK)
  target_compile_options(qorv_flags INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 offers std::expected only when the compiler announces C++20
  # concepts in full; clang 16 implements what it needs but reports an older
  # value.
  target_compile_options(qorv_flags INTERFACE
    -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
endif()
if(QORV_COMPILE_CHECK)
  # Clang 16 warns of every trailing member an aggregate's braces leave out,
  # even one with a default initialiser: the tree leaves them out on purpose
  # (a table row names only what differs). The SHELL: form keeps the option
  # from being merged into a target's own copy of it, which comes before
  # -Wextra and so would be overridden by it.
  target_compile_options(qorv_flags INTERFACE "SHELL:-Wno-missing-field-initializers")
endif()
if(QORV_FUZZ)
  # Every library is instrumented, so libFuzzer's coverage guidance reaches
  # the code under test, not only the fuzz entry's own file.
  target_compile_options(qorv_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(qorv_flags INTERFACE -fsanitize=address,undefined)
elseif(QORV_TSAN)
  # Thread-sanitizer builds for the concurrency tests (make tsan).
  target_compile_options(qorv_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qorv_flags INTERFACE -fsanitize=thread)
elseif(QORV_SANITIZE)
  target_compile_options(qorv_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(qorv_flags INTERFACE -fsanitize=address,undefined)
endif()

# qorv_test_sources(<target>): a test binary's own sources are compiled at
# -O0: their cost is headers and templates, which the optimiser only makes
# dearer, and the code under test is the product's libraries, linked as built.
# A test source that must see optimised code sets -O2 in its COMPILE_OPTIONS.
function(qorv_test_sources target)
  set_target_properties(${target} PROPERTIES QORV_UNOPTIMIZED ON)
endfunction()

# Libraries compile their sources in batches of QORV_LIBRARY_BATCH files, one
# compiler run per batch: a library source spends most of its compile parsing
# the headers it shares with its neighbours. Configure with
# -DQORV_LIBRARY_BATCH=1 to compile each file on its own.
set(QORV_LIBRARY_BATCH 16 CACHE STRING "Library source files compiled together in one unit (1: each on its own)")
# Libraries compiled file by file whatever QORV_LIBRARY_BATCH says. The sound
# libraries keep records whose members have types local to their file, which
# only the file compiled as the unit itself may do; the headless host's
# programs each link only the part of it they use, and the rest refers to
# exports only the server's own executable defines.
set(QORV_UNBATCHED_LIBRARIES qorv_runtime qorv_server qorv_simulation_ai qorv_native_audio qorv_native_audio_residency
  qorv_headless_host)

# qorv_solo_sources(<target> <source>...): sources of a batched library that
# are compiled each on its own, because they hold file-local names that
# neighbours use with other meanings. Paths are relative to the calling
# directory.
function(qorv_solo_sources target)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# qorv_component(NAME <target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A library with public headers in include/ and sources in src/.
function(qorv_component)
  cmake_parse_arguments(C "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(C_SOURCES)
    add_library(${C_NAME} STATIC ${C_SOURCES})
    target_include_directories(${C_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${C_NAME} PUBLIC qorv_flags ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
    if(QORV_LIBRARY_BATCH GREATER 1 AND NOT C_NAME IN_LIST QORV_UNBATCHED_LIBRARIES)
      set_target_properties(${C_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QORV_LIBRARY_BATCH})
    endif()
  else()
    add_library(${C_NAME} INTERFACE)
    target_include_directories(${C_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${C_NAME} INTERFACE qorv_flags ${C_DEPS})
  endif()
endfunction()

# Test binaries compile their sources in batches of QORV_TEST_BATCH files, one
# compiler run per batch: most of a test file's cost is the headers it shares
# with its neighbours, parsed once per batch instead of once per file. Every
# test file keeps its contents in a namespace named after the file, so files
# batched together cannot collide. Configure with -DQORV_TEST_BATCH=1 to
# compile each file on its own (faster when editing a single test).
set(QORV_TEST_BATCH 32 CACHE STRING "Test source files compiled together in one unit (1: each on its own)")

# qorv_test_batches(<target>): compile the target's sources in batches.
function(qorv_test_batches target)
  if(QORV_TEST_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QORV_TEST_BATCH})
  endif()
endfunction()

# qorv_test(NAME <target> SOURCES ... [DEPS ...] [LABELS <label>]
#           [RESOURCE_LOCK <resource>] [SERIAL <gtest filter>])
# A GoogleTest binary registered with CTest, one CTest test per case. One
# label per binary: discovery at test time cannot carry a list of them.
# SERIAL: the cases the filter selects run alone (they load the whole
# machine, e.g. a flood at full rate), the others as usual.
function(qorv_test)
  cmake_parse_arguments(T "" "NAME;RESOURCE_LOCK;SERIAL" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  qorv_test_sources(${T_NAME})
  qorv_test_batches(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE qorv_flags ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    QORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QORV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QORV_BIN_DIR="${QORV_BIN_DIR}")
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # RESOURCE_LOCK: the tests hold a shared resource (a fixed UDP port)
  # that no two tests may use at once.
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_SERIAL)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TEST_FILTER "-${T_SERIAL}"
      PROPERTIES LABELS "${labels}" ${lock})
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TEST_FILTER "${T_SERIAL}"
      PROPERTIES LABELS "${labels}" RUN_SERIAL TRUE ${lock})
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS "${labels}" ${lock})
  endif()
endfunction()

# Benchmarks are not part of the default build, which is what `make test`
# needs: the target `benchmarks` builds them all (`make bench`).
if(QORV_BENCHMARKS)
  add_custom_target(benchmarks)
endif()

# qorv_benchmark_executable(<target>): an executable of the benchmarks, built
# into build/bench by the target `benchmarks` only.
function(qorv_benchmark_executable target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${target})
endfunction()

# qorv_benchmark(NAME <target> SOURCES ... [DEPS ...] [OWN_MAIN])
# Built by `make bench`, never run by the tests. OWN_MAIN: the sources define
# main() (for benchmarks that print a comparison after the run).
function(qorv_benchmark)
  cmake_parse_arguments(B "OWN_MAIN" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT QORV_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE qorv_flags ${B_DEPS} benchmark::benchmark)
  if(NOT B_OWN_MAIN)
    target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark_main)
  endif()
  qorv_benchmark_executable(${B_NAME})
endfunction()

# qorv_fuzz(NAME <name> SOURCE <file> CORPUS <dir> [DEPS ...])
# The source defines LLVMFuzzerTestOneInput. With QORV_FUZZ (clang) it becomes a
# libFuzzer binary; in every build a GoogleTest binary replays the checked-in
# corpus through the same function, so the normal test run exercises it.
function(qorv_fuzz)
  cmake_parse_arguments(F "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  if(QORV_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCE})
    target_link_libraries(fuzz_${F_NAME} PRIVATE qorv_flags ${F_DEPS})
    target_compile_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    # Lets a target leave out checks that libFuzzer's own bookkeeping defeats.
    target_compile_definitions(fuzz_${F_NAME} PRIVATE QORV_LIBFUZZER=1)
    set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # The checked-in corpus of each binary, for scripts/fuzz-run.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-corpus/fuzz_${F_NAME} "${F_CORPUS}")
    # `fuzz-targets` builds every fuzz binary and only what they link.
    if(NOT TARGET fuzz-targets)
      add_custom_target(fuzz-targets)
    endif()
    add_dependencies(fuzz-targets fuzz_${F_NAME})
  else()
    add_executable(fuzz_replay_${F_NAME} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/testing/src/fuzz_corpus_dir.c)
    target_link_libraries(fuzz_replay_${F_NAME} PRIVATE qorv_flags qorv_fuzz_replay_main qorv_testing ${F_DEPS}
      GTest::gtest)
    target_compile_definitions(fuzz_replay_${F_NAME} PRIVATE QORV_FUZZ_CORPUS_DIR="${F_CORPUS}")
    set_target_properties(fuzz_replay_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(fuzz_replay_${F_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_PREFIX "fuzz_replay.${F_NAME}." PROPERTIES LABELS "fuzz-replay")
  endif()
endfunction()

# qorv_link_halvex(<executable>)
# Links the Halvex shared library and makes the executable find it in a lib/
# directory beside itself (RUNPATH $ORIGIN/lib), from any working directory.
function(qorv_link_halvex target)
  target_link_libraries(${target} PRIVATE Halvex)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/lib")
  target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
endfunction()

# qorv_absolute_sources(<target> <variable>): the target's sources with
# absolute paths, for a target defined in another directory.
function(qorv_absolute_sources target variable)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(target_sources ${target} SOURCES)
  set(sources)
  foreach(source IN LISTS target_sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    list(APPEND sources ${source})
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# qorv_unoptimized_library(<library>)
# <library>-O0: an object library of the library's sources compiled again at
# -O0 with the library's own include directories, definitions, options and
# batches and the usage requirements of what it links. Made once and shared by every
# twin that compiles the library.
function(qorv_unoptimized_library library)
  if(TARGET ${library}-O0)
    return()
  endif()
  qorv_absolute_sources(${library} sources)
  add_library(${library}-O0 OBJECT ${sources})
  foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES
                           UNITY_BUILD UNITY_BUILD_BATCH_SIZE)
    get_target_property(values ${library} ${property})
    if(values)
      set_property(TARGET ${library}-O0 PROPERTY ${property} ${values})
    endif()
  endforeach()
  # The sources the library compiles alone (marked so, or with options of
  # their own) are compiled alone here too.
  get_target_property(dir ${library} SOURCE_DIR)
  foreach(source IN LISTS sources)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS)
      get_source_file_property(value ${source} DIRECTORY ${dir} ${property})
      if(value)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  set_target_properties(${library}-O0 PROPERTIES QORV_UNOPTIMIZED ON)
endfunction()

# qorv_unoptimized_twin(TARGET <executable> NAME <twin> COMPILE <library>...)
# A second copy of an executable built without optimisation: the executable's
# own sources and the sources of each COMPILE library are compiled again at
# -O0 (the executable's with the include directories, definitions and options
# of all of them; each library's with its own, in <library>-O0, shared by the
# twins that compile it), and everything else the executable links is shared.
# A test that runs both and compares their output catches arithmetic the
# optimiser changes (contraction, reassociation, excess precision, library
# calls folded at build time). The COMPILE libraries must be linked directly
# by the executable and by nothing else it links.
function(qorv_unoptimized_twin)
  cmake_parse_arguments(W "" "TARGET;NAME" "COMPILE" ${ARGN})
  set(includes)
  set(links)
  set(definitions)
  set(options)
  foreach(part IN ITEMS ${W_TARGET} ${W_COMPILE})
    foreach(pair IN ITEMS INCLUDE_DIRECTORIES:includes LINK_LIBRARIES:links COMPILE_DEFINITIONS:definitions
                          COMPILE_OPTIONS:options)
      string(REPLACE ":" ";" pair ${pair})
      list(GET pair 0 property)
      list(GET pair 1 variable)
      get_target_property(values ${part} ${property})
      if(values)
        list(APPEND ${variable} ${values})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_ITEM links ${W_COMPILE})
  list(REMOVE_DUPLICATES links)
  qorv_absolute_sources(${W_TARGET} sources)
  foreach(library IN LISTS W_COMPILE)
    qorv_unoptimized_library(${library})
    list(APPEND sources $<TARGET_OBJECTS:${library}-O0>)
  endforeach()
  add_executable(${W_NAME} ${sources})
  target_include_directories(${W_NAME} PRIVATE ${includes})
  target_compile_definitions(${W_NAME} PRIVATE ${definitions})
  target_compile_options(${W_NAME} PRIVATE ${options})
  target_link_libraries(${W_NAME} PRIVATE qorv_flags ${links})
  set_target_properties(${W_NAME} PROPERTIES QORV_UNOPTIMIZED ON)
endfunction()

# qorv_gpu_test(NAME <target> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest binary whose cases need a window and a Vulkan device. Each case
# runs in a process of its own through testing/run-gpu-test (a virtual X
# server, Mesa's software Vulkan device and the validation layer), one at a
# time, for at most 60 s, from the build directory (runs start in build/); a
# message of the validation layer fails it, its own or one of the programs
# it runs (qorv_testing copies theirs to its standard error). Labels: gpu and
# LABELS.
function(qorv_gpu_test)
  cmake_parse_arguments(T "ALONE" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  qorv_test_sources(${T_NAME})
  qorv_test_batches(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE qorv_flags ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/testing/run-gpu-test)
  target_compile_definitions(${T_NAME} PRIVATE
    QORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QORV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QORV_BIN_DIR="${QORV_BIN_DIR}"
    QORV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # A GPU case must finish within a minute on two cores; the software device
  # under the sanitizers is several times slower.
  # A case that needs longer says so (TIMEOUT). ALONE cases have the
  # machine to themselves (they count as every job of a run of up to eight,
  # so nothing else runs beside them; the GPU lock is then not needed): the
  # built-in scenario runs, whose in-process authority keeps pace with the
  # software device's frames, so a loaded machine would slow their matches
  # past their budgets.
  set(timeout 60)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  if(QORV_SANITIZE OR QORV_TSAN)
    set(timeout 300)
  endif()
  set(lock RESOURCE_LOCK gpu)
  if(T_ALONE)
    set(lock PROCESSORS 8)
    list(APPEND T_LABELS alone)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS gpu ${lock} TIMEOUT ${timeout} FAIL_REGULAR_EXPRESSION "Validation (Error|Warning|Performance Warning|Information): ")
  # Discovery's property list is flat, so a list of labels there would be
  # read as property names and values (and the lock, the timeout and the
  # validation check after it lost): LABELS are added by a script CTest runs
  # once the cases are discovered.
  if(T_LABELS)
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${labels_script}"
      "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"gpu;${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  endif()
endfunction()
