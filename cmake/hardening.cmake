# Debian's hardening flags for optimised builds without sanitizers: the stack
# protector, fortified C library calls, format checks, and a read-only
# relocation table resolved at start (RELRO, BIND_NOW). They come from
# dpkg-buildflags, as a Debian package build gets them, so DEB_BUILD_OPTIONS,
# DEB_BUILD_MAINT_OPTIONS and DEB_<flag>_APPEND work as Debian documents.
# The build type keeps its own optimisation and debug information (-O2 and -g
# are left out). Fortified calls need an optimised build and clash with
# AddressSanitizer, so Debug and sanitized trees go without.
# VATUNO_HARDENED tells whether this tree is built so.
option(VATUNO_HARDEN "Build optimised trees with Debian's hardening flags" ON)

set(VATUNO_HARDENED OFF)
if(VATUNO_HARDEN AND NOT VATUNO_SANITIZE AND NOT VATUNO_FUZZ_AFL
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(VATUNO_HARDENED ON)
  find_program(VATUNO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VATUNO_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev (scripts/setup), "
                        "or configure with -DVATUNO_HARDEN=OFF")
  endif()
  set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(NOT maint_options)
    set(maint_options "hardening=+all")
  endif()
  foreach(flag CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
              "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
              ${VATUNO_DPKG_BUILDFLAGS} --get ${flag}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${flag} failed")
    endif()
    separate_arguments(value UNIX_COMMAND "${value}")
    set(VATUNO_HARDENING_${flag} ${value})
  endforeach()
  add_compile_options(${VATUNO_HARDENING_CPPFLAGS}
                      "$<$<COMPILE_LANGUAGE:C>:${VATUNO_HARDENING_CFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${VATUNO_HARDENING_CXXFLAGS}>")
  add_link_options(${VATUNO_HARDENING_LDFLAGS})
  message(STATUS "Hardening flags (dpkg-buildflags): ${VATUNO_HARDENING_CPPFLAGS} "
                 "${VATUNO_HARDENING_CXXFLAGS} ${VATUNO_HARDENING_LDFLAGS}")
endif()
