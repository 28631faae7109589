# One static library per source folder: every .cpp of the folder belongs to it.
# UNITY: compile the folder in batches when KYX_UNITY is on.
function(kyx_library name)
  cmake_parse_arguments(ARG "UNITY" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _srcs)
    # A folder whose units are all header-only (or not written yet).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  if(KYX_UNITY AND ARG_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${KYX_LIBRARY_COMPILE_OPTIONS})
endfunction()

# One GoogleTest executable per test folder; each test carries the folder target as label.
# KYX_TEST_PER_CASE off: each executable is one CTest test that runs all its
#   cases in one process (sanitizer builds, where starting a process costs
#   more than most cases).
# KYX_TEST_SOURCE_REGEX: only the test files holding a TEST line that matches
#   it are compiled (the ThreadSanitizer build takes only the threaded tests).
# SLOW: GoogleTest name patterns ("Suite.Case", "Suite.*") of the cases that
#   need more than a few seconds. They carry the label Slow, which CI leaves
#   out (ctest -LE Slow); run them by hand with ctest -L Slow. (A discovered
#   case takes one label only: its property list cannot hold a list.)
# UNITY: compile the folder's test files in batches of KYX_TEST_UNITY_BATCH
#   when KYX_UNITY is on (their file-local helpers need names unique within
#   the folder).
# SERIAL: patterns of the cases that run with no other test beside them
#   (real-time runs on the real clock, whose figures other tests would
#   disturb; cases that change the sound server's shared sink); without
#   KYX_TEST_PER_CASE they run together in one process of their own.
# OWN_PROCESS: patterns of the cases that leave a library's threads running
#   for the life of the process; without KYX_TEST_PER_CASE they run together
#   in one process of their own, so that the cases that fork do not meet
#   those threads' locks in their child.
# SHARDS: without KYX_TEST_PER_CASE, the ordinary cases run in this many
#   processes (GoogleTest's sharding) that start before the other tests.
# COST: without KYX_TEST_PER_CASE and SHARDS, the ordinary cases' process
#   starts before the programs without one (ctest starts the costliest
#   first; a fresh tree knows no earlier times): a program that takes long in
#   some stage then does not end that stage alone on a small machine.
# SOUND_SERVER: patterns of the cases that connect to the sound server. A
#   server accepts only so many connections at once (its listening socket
#   refuses the rest), so the cases of one folder hold a lock of that folder
#   ("soundserver-<target>"): one of them runs at a time per folder, a
#   handful in all, however many jobs ctest starts.
# The sources of test NAME become the objects given, nothing else.
function(_kyx_test_objects_only name)
  set_property(TARGET ${name} PROPERTY SOURCES ${ARGN})
endfunction()

# The one target whose precompiled test header every test executable reuses:
# an object library of one empty source, compiled as test code is.
function(_kyx_test_pch_host)
  if(TARGET kyx_test_pch)
    return()
  endif()
  set(_src "${PROJECT_BINARY_DIR}/kyx_test_pch.cpp")
  if(NOT EXISTS "${_src}")
    file(WRITE "${_src}" "// The host of the test executables' precompiled header.\n")
  endif()
  add_library(kyx_test_pch OBJECT "${_src}")
  target_link_libraries(kyx_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(kyx_test_pch PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>" -fPIC)
  target_precompile_headers(kyx_test_pch PRIVATE <gtest/gtest.h> <string> <vector>)
endfunction()

function(kyx_test name)
  cmake_parse_arguments(ARG "UNITY" "SHARDS;OWN_SHARDS;COST" "DEPS;SLOW;SERIAL;SOUND_SERVER;OWN_PROCESS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # The folder's main.cpp registers the libraries' modules, then runs the tests.
  set(_main "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
  list(REMOVE_ITEM _srcs "${_main}")
  if(KYX_TEST_SOURCE_REGEX)
    # Files without any test (the folder's fakes and helpers) stay, for the
    # kept tests that use them; a folder with no kept test builds nothing.
    set(_kept)
    set(_helpers)
    foreach(_src IN LISTS _srcs)
      file(STRINGS "${_src}" _hits REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(.*(${KYX_TEST_SOURCE_REGEX})")
      file(STRINGS "${_src}" _tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      if(_hits)
        list(APPEND _kept "${_src}")
      elseif(NOT _tests)
        list(APPEND _helpers "${_src}")
      endif()
    endforeach()
    set(_srcs ${_kept})
    if(_kept)
      list(APPEND _srcs ${_helpers})
    endif()
  endif()
  if(NOT _srcs)
    return()
  endif()
  # A sanitizer tree may link the test code that a plain tree of the same
  # sources compiled already (KYX_TEST_OBJECTS_FROM): the test code is
  # compiled alike in both (unoptimised, not instrumented), so compiling it
  # again would only double the largest part of that build.
  file(RELATIVE_PATH _rel "${PROJECT_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
  set(_objects_file "${KYX_TEST_OBJECTS_FROM}/${_rel}/${name}.objects")
  if(KYX_TEST_OBJECTS_FROM AND NOT KYX_TEST_SOURCE_REGEX AND EXISTS "${_objects_file}")
    file(STRINGS "${_objects_file}" _objects)
    list(FILTER _objects INCLUDE REGEX "\\.o$")
    set_source_files_properties(${_objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    add_executable(${name} ${_objects})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
    # Sources that the folder adds to the test afterwards are in those
    # objects already: once every folder is read, only the objects stay.
    # (A deferred call's arguments are read when it runs: the name is
    # written into it here.)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _kyx_test_objects_only [[${name}]] [[${_objects}]])")
  else()
    add_executable(${name} ${_srcs} "${_main}")
    # The list of this test's objects, for a sanitizer tree to link.
    file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}.objects"
         CONTENT "$<JOIN:$<TARGET_OBJECTS:${name}>,\n>\n")
    if(KYX_UNITY AND ARG_UNITY)
      # The folder's test files share GoogleTest, gmock and the headers under
      # test: compiled in batches, those are parsed once per batch. main.cpp
      # stays alone (it only registers the modules and runs the tests).
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KYX_TEST_UNITY_BATCH})
      set_source_files_properties("${_main}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
    # The folder's own data, and the data the test folders share (tests/data).
    target_compile_definitions(${name} PRIVATE KYX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                               KYX_TEST_SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    # The code under test keeps the build's optimisation; the test code itself
    # is not optimised: GoogleTest's macros expand into much code that the
    # optimiser would spend most of the compile time on (a batch of test files
    # takes a quarter of the time at -O0 that it takes at -O1).
    target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
    if(KYX_TEST_PCH)
      # GoogleTest's header costs more to parse than most test files themselves.
      # It is precompiled once, for every test executable: the test code of
      # all of them is compiled with the same options.
      # Position-independent throughout, as the tests that link Qt are
      # compiled: a header precompiled one way is not used the other way.
      _kyx_test_pch_host()
      target_compile_options(${name} PRIVATE -fPIC)
      target_precompile_headers(${name} REUSE_FROM kyx_test_pch)
    endif()
  endif()
  list(JOIN ARG_SLOW ":" _slow)
  list(JOIN ARG_SERIAL ":" _serial)
  list(JOIN ARG_SOUND_SERVER ":" _sound)
  set(_env ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  set(_slot RESOURCE_LOCK "soundserver-${name}")
  if(KYX_TEST_PER_CASE)
    set(_rest "")
    if(_slow)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${_slow}" PROPERTIES LABELS Slow ${_env})
      set(_rest "${_slow}")
    endif()
    if(_serial)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${_serial}"
        PROPERTIES LABELS "${name}" RUN_SERIAL TRUE ${_env})
      if(_rest)
        set(_rest "${_rest}:${_serial}")
      else()
        set(_rest "${_serial}")
      endif()
    endif()
    if(_sound)
      if(_rest)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${_sound}-${_rest}"
          PROPERTIES LABELS "${name}" ${_slot} ${_env})
        set(_rest "${_rest}:${_sound}")
      else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${_sound}"
          PROPERTIES LABELS "${name}" ${_slot} ${_env})
        set(_rest "${_sound}")
      endif()
    endif()
    if(_rest)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${_rest}" PROPERTIES LABELS "${name}" ${_env})
    else()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${name}" ${_env})
    endif()
  else()
    # One process for the ordinary cases, one for the slow ones and one for
    # the serial ones, which runs with no other test beside it.
    set(_rest "")
    if(_slow)
      add_test(NAME ${name}_Slow COMMAND ${name} "--gtest_filter=${_slow}")
      set_tests_properties(${name}_Slow PROPERTIES LABELS "${name};Slow" ${_env})
      set(_rest "${_slow}")
    endif()
    if(_serial)
      add_test(NAME ${name}_Serial COMMAND ${name} "--gtest_filter=${_serial}")
      set_tests_properties(${name}_Serial PROPERTIES LABELS "${name}" RUN_SERIAL TRUE ${_env})
      if(_rest)
        set(_rest "${_rest}:${_serial}")
      else()
        set(_rest "${_serial}")
      endif()
    endif()
    if(ARG_OWN_PROCESS)
      # Cases that leave threads of a library behind them for the life of the
      # process (Qt's D-Bus thread, say) run in a process of their own, away
      # from the cases that fork and go on working in the child.
      list(JOIN ARG_OWN_PROCESS ":" _own)
      if(ARG_OWN_SHARDS AND ARG_OWN_SHARDS GREATER 1)
        # Long own-process cases run as that many processes, each taking
        # every n-th case (still apart from the other cases); they start
        # first, so that none of them is the last one running.
        math(EXPR _last_own "${ARG_OWN_SHARDS} - 1")
        foreach(_i RANGE ${_last_own})
          add_test(NAME ${name}_Own_${_i} COMMAND ${name} "--gtest_filter=${_own}")
          set_tests_properties(${name}_Own_${_i} PROPERTIES LABELS "${name}" COST 2000
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_OWN_SHARDS};GTEST_SHARD_INDEX=${_i}")
        endforeach()
      else()
        add_test(NAME ${name}_Own COMMAND ${name} "--gtest_filter=${_own}")
        set_tests_properties(${name}_Own PROPERTIES LABELS "${name}" ${_env})
      endif()
      if(_rest)
        set(_rest "${_rest}:${_own}")
      else()
        set(_rest "${_own}")
      endif()
    endif()
    if(_rest)
      set(_args "--gtest_filter=-${_rest}")
    else()
      set(_args "")
    endif()
    # The ordinary cases need the folder's sound-server lock unless every
    # sound-server pattern is one of the serial or slow ones.
    set(_rest_sound FALSE)
    foreach(_p IN LISTS ARG_SOUND_SERVER)
      if(NOT _p IN_LIST ARG_SERIAL AND NOT _p IN_LIST ARG_SLOW)
        set(_rest_sound TRUE)
      endif()
    endforeach()
    if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
      # A long executable runs as that many processes, each taking every
      # n-th case, so that it is not the last one running on a small
      # machine; they start first.
      math(EXPR _last "${ARG_SHARDS} - 1")
      foreach(_i RANGE ${_last})
        add_test(NAME ${name}_${_i} COMMAND ${name} ${_args})
        set_tests_properties(${name}_${_i} PROPERTIES LABELS "${name}" COST 1000
          ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_i}")
        if(_rest_sound)
          set_tests_properties(${name}_${_i} PROPERTIES ${_slot})
        endif()
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${name} ${_args})
      set_tests_properties(${name} PROPERTIES LABELS "${name}" ${_env})
      if(ARG_COST)
        set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
      endif()
      if(_rest_sound)
        set_tests_properties(${name} PROPERTIES ${_slot})
      endif()
    endif()
  endif()
endfunction()

function(kyx_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_srcs)
    add_executable(${name} ${_srcs})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
