# Helpers shared by every folder of the build.

# The sub-folders of <dir> that have a CMakeLists.txt, sorted (so the build is the
# same on every machine). The glob is checked again on every build: a folder that
# gains a CMakeLists.txt (a new plug-in, library or test area) joins the build at
# the next incremental build, with no edit elsewhere and no fresh configure.
function(kova_child_projects dir out)
  file(GLOB lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  set(children)
  foreach(list ${lists})
    get_filename_component(child ${list} DIRECTORY)
    list(APPEND children ${child})
  endforeach()
  list(SORT children)
  set(${out} ${children} PARENT_SCOPE)
endfunction()

# Adds <dir> when it has a CMakeLists.txt, otherwise each of its sub-folders
# that has one.
function(kova_add_tree dir)
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  # A folder without a project of its own (or not there yet) is watched, so that
  # its first CMakeLists.txt is picked up too.
  file(GLOB own CONFIGURE_DEPENDS ${dir}/CMakeLists.txt)
  kova_child_projects(${dir} children)
  foreach(child ${children})
    add_subdirectory(${child})
  endforeach()
endfunction()

# Adds the sub-folders of the current folder that have a CMakeLists.txt.
function(kova_add_children)
  kova_child_projects(${CMAKE_CURRENT_SOURCE_DIR} children)
  foreach(child ${children})
    add_subdirectory(${child})
  endforeach()
endfunction()

# Gives a program or library its version resource: a generated source that exports
# KovaModuleVersionResource() (read by the platform's CModuleVersion through the
# loader, in place of a Windows version resource).
#   kova_version_resource(<target> [FILE_VERSION a.b.c.d] [SPECIAL_BUILD text]
#                         [PRIVATE_BUILD text] [DESCRIPTION text])
function(kova_version_resource target)
  cmake_parse_arguments(V "" "FILE_VERSION;SPECIAL_BUILD;PRIVATE_BUILD;DESCRIPTION" "" ${ARGN})
  if(NOT V_FILE_VERSION)
    set(V_FILE_VERSION ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${V_FILE_VERSION}")
  list(APPEND parts 0 0 0 0)
  list(GET parts 0 KOVA_V1)
  list(GET parts 1 KOVA_V2)
  list(GET parts 2 KOVA_V3)
  list(GET parts 3 KOVA_V4)
  set(KOVA_MODULE_NAME ${target})
  set(KOVA_SPECIAL_BUILD "${V_SPECIAL_BUILD}")
  set(KOVA_PRIVATE_BUILD "${V_PRIVATE_BUILD}")
  set(KOVA_DESCRIPTION "${V_DESCRIPTION}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/kova_generated/${target}_version.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ModuleVersionResource.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

# A GoogleTest executable whose cases are registered with CTest under the given labels.
#   kova_add_test(<name> LABELS l1 [l2...] SOURCES s1... [LIBS lib...] [ENV VAR=value...])
function(kova_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kova_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A suite's sources share most of what they include (GoogleTest, Qt, the engine):
  # compiled in batches, each header is read and its inline code generated once per
  # batch rather than once per file, which takes most of the time off a cold build.
  if(KOVA_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # NO_PRETTY_VALUES: a value-parameterized case is named by its suite's name
  # generator (or its index), never by the printed value, so CTest names hold no
  # spaces and keep their timing from run to run.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels and environment are lists, which the discovery's PROPERTIES cannot
  # carry; a script run after the discovery sets them on every case found.
  set(env KOVATRON_BUILD_BIN=${KOVA_BIN_DIR} KOVATRON_SOURCE_DIR=${CMAKE_SOURCE_DIR} ${T_ENV})
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  # For kova_label_targets: the suites of each label.
  foreach(label ${T_LABELS})
    set_property(GLOBAL APPEND PROPERTY KOVA_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY KOVA_TESTS_LABELLED_${label} ${name})
  endforeach()
endfunction()

# A target kova_tests_<label> for every test label, building the suites that carry
# it (with what they load), so that a tree can build the tests of a few labels alone.
function(kova_label_targets)
  get_property(labels GLOBAL PROPERTY KOVA_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(suites GLOBAL PROPERTY KOVA_TESTS_LABELLED_${label})
    add_custom_target(kova_tests_${label})
    add_dependencies(kova_tests_${label} ${suites})
  endforeach()
endfunction()

# A chip-driver plug-in: ${KOVA_BIN_DIR}/ChipDll/<name>.so, without the "lib"
# prefix, so the engines find it by the bare name the chip database gives. Built
# on the driver frame (ChipDll/common), with its version resource; only its
# Chip_ exports and the version resource are visible. The build RPATH ($ORIGIN/..)
# finds the programmer libraries in bin/.
#   kova_chip_driver(<name> SOURCES s1... [LIBS lib...] [DESCRIPTION text])
function(kova_chip_driver name)
  cmake_parse_arguments(D "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${D_SOURCES})
  target_link_libraries(${name} PRIVATE kova_chipdrv ${D_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KOVA_BIN_DIR}/ChipDll
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT D_DESCRIPTION)
    set(D_DESCRIPTION "Kovatron chip driver ${name}")
  endif()
  kova_version_resource(${name} DESCRIPTION "${D_DESCRIPTION}")
  # Tests that load plug-ins depend on the list (get_property(... GLOBAL PROPERTY KOVA_CHIP_DRIVERS)).
  set_property(GLOBAL APPEND PROPERTY KOVA_CHIP_DRIVERS ${name})
endfunction()

# Makes the files a program runs with its dependencies: every chip-driver and
# settings-page plug-in and the data files (chip database, seed preferences and
# programmer settings), so that building the program alone gives a tree it runs in.
# Added once the whole tree is configured, whatever the order of its folders.
#   kova_runtime_dependencies(<target>)
function(kova_runtime_dependencies target)
  # A deferred call's arguments are read when it runs: the target's name goes in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _kova_add_runtime_dependencies [[${target}]])")
endfunction()

function(_kova_add_runtime_dependencies target)
  get_property(drivers GLOBAL PROPERTY KOVA_CHIP_DRIVERS)
  get_property(pages GLOBAL PROPERTY KOVA_CONFIG_PAGES)
  foreach(dependency ${drivers} ${pages} kova_data)
    if(TARGET ${dependency})
      add_dependencies(${target} ${dependency})
    endif()
  endforeach()
endfunction()

# A chip-driver plug-in made for tests (a fake family), built into the build's
# bin/ChipDll beside the real ones.
#   kova_test_chip_plugin(<name> SOURCES s... [LIBS lib...] [DEFINITIONS def...])
function(kova_test_chip_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE kova_records ${P_LIBS})
  target_compile_definitions(${name} PRIVATE ${P_DEFINITIONS})
  # What a test plug-in records starts afresh each time a test loads it: an optimised
  # GCC build may give it a unique global symbol (std::piecewise_construct), and such
  # a library is never unloaded, so its counters would run on from the tests before.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KOVA_BIN_DIR}/ChipDll)
endfunction()

# The build-system targets defined in <dir> and its sub-folders (those added to the
# build), of the given types.
function(kova_targets_under dir types out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(result)
  foreach(target ${found})
    get_target_property(type ${target} TYPE)
    if(type IN_LIST types)
      list(APPEND result ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kova_targets_under(${subdir} "${types}" more)
    list(APPEND result ${more})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A target <name> that builds the targets of the given types in <dir>, a tree that
# kova_add_tree added; <out> receives them.
function(kova_group_target name dir types out)
  set(members)
  if(EXISTS ${dir}/CMakeLists.txt)
    kova_targets_under(${dir} "${types}" members)
  else()
    kova_child_projects(${dir} children)
    foreach(child ${children})
      kova_targets_under(${child} "${types}" found)
      list(APPEND members ${found})
    endforeach()
  endif()
  add_custom_target(${name})
  if(members)
    add_dependencies(${name} ${members})
  endif()
  set(${out} ${members} PARENT_SCOPE)
endfunction()

# Every benchmark (each executable under benchmarks/): the target kova_benchmarks
# builds them all, and with KOVA_BENCHMARK_SMOKE each runs once as a CTest case
# (label benchmark): small (the target's KOVA_SMOKE_ARGS, e.g. a size in MiB), its
# results checked by itself, its figures only printed, and killed when it hangs.
function(kova_benchmark_runs dir)
  kova_group_target(kova_benchmarks ${dir} EXECUTABLE benchmarks)
  if(NOT KOVA_BENCHMARK_SMOKE)
    return()
  endif()
  foreach(benchmark ${benchmarks})
    get_target_property(args ${benchmark} KOVA_SMOKE_ARGS)
    if(NOT args)
      set(args)
    endif()
    add_test(NAME ${benchmark}_smoke COMMAND ${benchmark} ${args})
    set_tests_properties(${benchmark}_smoke PROPERTIES LABELS benchmark TIMEOUT ${KOVA_BENCHMARK_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KOVATRON_BUILD_BIN=${KOVA_BIN_DIR}")
  endforeach()
endfunction()

# Silences GCC 12's known false positives in optimised builds for the given source
# files of the current folder (each named where it fires):
#   kova_gcc12_false_positive(WARNINGS <e.g. array-bounds>... SOURCES file...)
function(kova_gcc12_false_positive)
  cmake_parse_arguments(F "" "" "WARNINGS;SOURCES" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    foreach(warning ${F_WARNINGS})
      set_property(SOURCE ${F_SOURCES} APPEND PROPERTY COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Wno-${warning}>)
    endforeach()
  endif()
endfunction()

# A libFuzzer target of a fuzz tree (KOVA_FUZZ): its own sources, linked against
# the (instrumented) libraries it fuzzes; it lands in fuzz/bin for scripts/run-fuzz.
#   kova_fuzz_target(<name> SOURCES file... [LIBS library...])
function(kova_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
endfunction()
