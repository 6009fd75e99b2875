# vatuno_test_environment(<name> <out-var>): the environment of a test, set as
# its ctest property so that plain `ctest` runs it as scripts/test does:
#  - HOME, and the XDG config, data, cache and state folders inside it, in
#    <build>/test-home/<name>: no test writes into the caller's home (delete
#    the folder to start afresh);
#  - the sanitizers' options, with the leak suppressions of tests/lsan.supp;
#  - quiet where the environment allows: GTK uses no desktop portal and loads
#    no accessibility bridge, WebKit's web processes look for no accessibility
#    bus (they would start its registry on the session bus), and Mesa keeps no
#    shader cache (a sandboxed web process cannot reach a test's own folder
#    for it and says so).
function(vatuno_test_environment name out)
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set(env HOME=${home})
  foreach(pair CONFIG:config DATA:data CACHE:cache STATE:state)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 variable)
    list(GET pair 1 folder)
    file(MAKE_DIRECTORY ${home}/${folder})
    list(APPEND env XDG_${variable}_HOME=${home}/${folder})
  endforeach()
  list(APPEND env
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS= MESA_SHADER_CACHE_DISABLE=true)
  set(${out} ${env} PARENT_SCOPE)
endfunction()

# vatuno_sandbox_tests(): gives the tests that add_test declared so far in the
# calling folder their environment (vatuno_test_environment); GoogleTest
# binaries get theirs from vatuno_add_test.
function(vatuno_sandbox_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    vatuno_test_environment(${test} env)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${env})
  endforeach()
endfunction()

# vatuno_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [DISPLAY])
# A GoogleTest binary; every TEST becomes a ctest case. DISPLAY marks tests that
# need the X server (scripts/test starts Xvfb for the whole run).
function(vatuno_add_test name)
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VATUNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VATUNO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
  # The environment goes on the discovered tests from a script that ctest reads
  # after the discovery's: gtest_discover_tests' PROPERTIES split a list value
  # (CMake 3.25) into separate arguments.
  vatuno_test_environment(${name} env)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} "
                       "PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# vatuno_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(vatuno_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_compile_definitions(${name} PRIVATE
    VATUNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VATUNO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
