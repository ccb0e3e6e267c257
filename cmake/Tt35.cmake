# tt35_add_gtest(<name> SOURCES <files...> LIBS <targets...> LABELS <subsystem>
#                [ROAD <cases...>] [TIMING_SENSITIVE <cases...>])
# One GoogleTest program; its cases are registered with CTest one by one (see tt35_discover_gtests
# for the labels).
function(tt35_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ROAD;TIMING_SENSITIVE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  tt35_discover_gtests(${name} LABELS ${T_LABELS} ROAD ${T_ROAD} TIMING_SENSITIVE ${T_TIMING_SENSITIVE})
endfunction()

# tt35_discover_gtests(<program> LABELS <subsystem> [ROAD <cases...>] [TIMING_SENSITIVE <cases...>]
#                      [ENVIRONMENT <name=value>])
# Registers the cases of a built GoogleTest program with CTest and labels each: its subsystem; its
# kind, "road" for the cases named by ROAD (they drive the whole road or start the system's own
# processes) and "unit" for the rest; and "timing-sensitive" for the cases named by
# TIMING_SENSITIVE (they bound a wait against the clock, so a loaded machine can fail them; the
# test script retries only these). Cases are named as GoogleTest filters name them, "Suite.Case",
# "Suite.*" or "Prefix/Suite.*". A name that matches no case of the program stops CTest, so a
# renamed case cannot lose its labels unnoticed.
function(tt35_discover_gtests target)
  cmake_parse_arguments(T "" "ENVIRONMENT" "LABELS;ROAD;TIMING_SENSITIVE" ${ARGN})
  list(LENGTH T_LABELS count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${target}: LABELS names the one subsystem its cases belong to")
  endif()
  set(properties TIMEOUT 120)
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT ${T_ENVIRONMENT})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})

  # Discovery lists the cases in ${target}_TESTS when CTest reads its include file; this script,
  # read after it, labels them.
  set(script "# Labels of the cases of ${target}, written by tt35_discover_gtests.\n")
  string(APPEND script "if(DEFINED ${target}_TESTS)\n")
  string(APPEND script "  foreach(name IN LISTS ${target}_TESTS)\n")
  string(APPEND script "    set(labels ${T_LABELS} unit)\n")
  # A road case starts the system's programs and moves whole sheets; under the sanitizers on a busy
  # machine it can need more than a unit case's two minutes.
  string(APPEND script "    set(timeout 120)\n")
  foreach(group ROAD TIMING_SENSITIVE)
    foreach(pattern ${T_${group}})
      if(NOT pattern MATCHES "^[A-Za-z0-9_./*]+$")
        message(FATAL_ERROR "${target}: \"${pattern}\" is not a case name or a Suite.* pattern")
      endif()
      string(REPLACE "." "\\\\." regex "${pattern}")
      string(REPLACE "*" ".*" regex "${regex}")
      string(MAKE_C_IDENTIFIER "${target}_${group}_${pattern}" seen)
      if(group STREQUAL "ROAD")
        set(action "list(REMOVE_ITEM labels unit)\n      list(APPEND labels road)\n      set(timeout 300)")
      else()
        set(action "list(APPEND labels timing-sensitive)")
      endif()
      string(APPEND script "    if(name MATCHES \"^${regex}$\")\n")
      string(APPEND script "      ${action}\n")
      string(APPEND script "      set(${seen} TRUE)\n")
      string(APPEND script "    endif()\n")
      list(APPEND checks "${seen}|${pattern}")
    endforeach()
  endforeach()
  string(APPEND script "    list(REMOVE_DUPLICATES labels)\n")
  string(APPEND script "    set_tests_properties(\"\${name}\" PROPERTIES LABELS \"\${labels}\" TIMEOUT \${timeout})\n")
  string(APPEND script "  endforeach()\n")
  foreach(check ${checks})
    string(REPLACE "|" ";" parts "${check}")
    list(GET parts 0 seen)
    list(GET parts 1 pattern)
    string(APPEND script "  if(NOT ${seen})\n")
    string(APPEND script "    message(FATAL_ERROR \"${target}: no case is named ${pattern}\")\n")
    string(APPEND script "  endif()\n")
  endforeach()
  string(APPEND script "endif()\n")
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(CONFIGURE OUTPUT "${labels_file}" CONTENT "${script}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
# tt35_windows_name(<target> <file name>): give a built library its Windows file name.
function(tt35_windows_name target filename)
  get_filename_component(base ${filename} NAME_WE)
  get_filename_component(ext ${filename} EXT)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${base} SUFFIX ${ext})
endfunction()

# tt35_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [SEEDS <dir>])
# A libFuzzer target fuzz_<name>, built only with TT35_FUZZ (clang). The seed folder is noted beside
# the program so the test script can hand it to the fuzzer.
if(TT35_FUZZ AND NOT TARGET fuzz_all)
  add_custom_target(fuzz_all)
endif()
function(tt35_add_fuzzer name)
  if(NOT TT35_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzz_all fuzz_${name})
  if(F_SEEDS)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/fuzz_${name}.seeds "${F_SEEDS}\n")
  endif()
endfunction()
