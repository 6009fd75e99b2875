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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
endfunction()

# vatuno_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(vatuno_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_compile_definitions(${name} PRIVATE
    VATUNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VATUNO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
