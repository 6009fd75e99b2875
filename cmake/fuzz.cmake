# The fuzzing tree (VATUNO_FUZZ_AFL=ON, made by scripts/fuzz).
#
# The fuzzer is AFL++ from Debian (package afl++). Its GCC plugin mode
# (afl-g++-fast) refuses Debian 12's current GCC: the plugin checks the
# compiler's exact build, and the package was built against an earlier
# revision. clang 14 cannot compile GCC 12's <expected>. So the project is
# instrumented by GCC itself: -fsanitize-coverage=trace-pc calls a hook at
# every basic block (fuzz/afl_coverage.c turns block pairs into AFL++'s edge
# map) and trace-cmp feeds comparisons to AFL++'s runtime for its CmpLog stage.
# AFL++'s libAFLDriver.a runs the targets in persistent mode.
option(VATUNO_FUZZ_AFL "Build the fuzz targets for AFL++ (fuzzing tree only)" OFF)
set(VATUNO_AFL_DIR /usr/lib/afl CACHE PATH "Where AFL++ keeps its runtime and driver")

if(VATUNO_FUZZ_AFL)
  if(NOT EXISTS ${VATUNO_AFL_DIR}/libAFLDriver.a OR NOT EXISTS ${VATUNO_AFL_DIR}/afl-compiler-rt.o)
    message(FATAL_ERROR "AFL++ runtime not found in ${VATUNO_AFL_DIR} (install afl++)")
  endif()
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()
