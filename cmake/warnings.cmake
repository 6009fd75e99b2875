# Warnings for the project's own targets. They are added per target once every
# folder has declared its targets, so module folders need not repeat them and
# nothing outside the project (imported libraries, generated helper targets)
# is touched. VATUNO_WERROR turns them into errors; CI sets it.
option(VATUNO_WERROR "Treat compiler warnings as errors" OFF)

set(VATUNO_WARNING_FLAGS -Wall -Wextra)
if(VATUNO_WERROR)
  list(APPEND VATUNO_WARNING_FLAGS -Werror)
endif()
# Both workarounds below are for g++ 12 only, and go when the oldest GCC that
# builds the project is 13 or later (then the version test never matches).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports -Wrestrict falsely on inlined std::string code at -O2/-O3:
  # https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105329
  # It finds nothing real in this code base. Remove with the version test.
  list(APPEND VATUNO_WARNING_FLAGS -Wno-restrict)
  # Its -Wmaybe-uninitialized misfires at -O2/-O3 on the exception cleanup of
  # aggregate-initialised records that hold strings (the string's destructor on
  # the unwind path "may use" the member not yet built). The exact upstream
  # report is not pinned down: the false positives of this warning are
  # gathered under GCC's meta-bug
  # https://gcc.gnu.org/bugzilla/show_bug.cgi?id=24639, and a search for the
  # warning lists the reports:
  # https://gcc.gnu.org/bugzilla/buglist.cgi?quicksearch=Wmaybe-uninitialized%20std%3A%3Astring
  # It stays a warning, shown in every optimised build, but does not fail one.
  # Remove when an optimised build with -Werror passes without it on the
  # oldest supported GCC, or with the version test.
  list(APPEND VATUNO_WARNING_FLAGS -Wno-error=maybe-uninitialized)
endif()

function(_vatuno_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vatuno_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Adds the warning flags to every compiled target declared below the top folder.
function(vatuno_apply_warnings)
  _vatuno_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE ${VATUNO_WARNING_FLAGS})
    endif()
  endforeach()
endfunction()
