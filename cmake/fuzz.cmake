# The fuzzing tree (VATUNO_FUZZ_AFL=ON, made by scripts/fuzz).
#
# The fuzzer is AFL++ from Debian (package afl++). Its GCC plugin mode
# (afl-g++-fast) refuses Debian 12's current GCC: the plugin checks the
# compiler's exact build, and the package was built against an earlier
# revision (no single report pinned down; the package's reports are at
# https://bugs.debian.org/cgi-bin/pkgreport.cgi?pkg=afl%2B%2B). clang 14
# cannot compile GCC 12's <expected>: libstdc++ offers it only with
# __cpp_concepts >= 202002L, which needs conditionally trivial special members
# (P0848), first in clang 16 (https://clang.llvm.org/cxx_status.html#cxx20).
# Remove this workaround, and use afl-clang-fast or afl-g++-fast, when either
# compiles the tree: clang 16 or later, or an afl++ plugin built for the
# installed GCC. Until then the project is instrumented by GCC itself:
# -fsanitize-coverage=trace-pc calls a hook at every basic block
# (fuzz/afl_coverage.c turns block pairs into AFL++'s edge map) and trace-cmp
# feeds comparisons to AFL++'s runtime for its CmpLog stage.
# AFL++'s libAFLDriver.a runs the targets in persistent mode.
option(VATUNO_FUZZ_AFL "Build the fuzz targets for AFL++ (fuzzing tree only)" OFF)
set(VATUNO_AFL_DIR /usr/lib/afl CACHE PATH "Where AFL++ keeps its runtime and driver")

if(VATUNO_FUZZ_AFL)
  if(NOT EXISTS ${VATUNO_AFL_DIR}/libAFLDriver.a OR NOT EXISTS ${VATUNO_AFL_DIR}/afl-compiler-rt.o)
    message(FATAL_ERROR "AFL++ runtime not found in ${VATUNO_AFL_DIR} (install afl++)")
  endif()
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()
