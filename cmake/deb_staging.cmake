# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files before it makes
# the .deb. It does what Debian's dh_strip and dh_shlibdeps do:
#  - strips every ELF file and removes the .comment and .note sections, which
#    only name the compiler (shared objects keep the symbols a relocation
#    needs, --strip-unneeded);
#  - sets Depends from dpkg-shlibdeps: each library the files link, with the
#    lowest version that has every symbol they use.
# CPack's own shlibdeps step would also add postinst and postrm scripts that
# call ldconfig for any shared object below /usr/lib, even the updater's
# private module, which ld.so never looks for; this one adds no maintainer
# script.
set(root ${CPACK_TEMPORARY_DIRECTORY})
find_program(strip_program NAMES strip REQUIRED)
find_program(shlibdeps_program NAMES dpkg-shlibdeps REQUIRED)

file(GLOB_RECURSE staged LIST_DIRECTORIES false ${root}/*)
set(elf_files)
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  list(APPEND elf_files ${file})
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9]+)*$")
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND ${strip_program} ${options} ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${file} failed")
  endif()
endforeach()
if(NOT elf_files)
  message(FATAL_ERROR "no ELF file in ${root}")
endif()

# dpkg-shlibdeps reads debian/control in its working folder and finds the
# package's root by its DEBIAN folder; both are there only while it runs.
file(WRITE ${root}/debian/control "")
file(MAKE_DIRECTORY ${root}/DEBIAN)
execute_process(COMMAND ${shlibdeps_program} -O ${elf_files}
                WORKING_DIRECTORY ${root}
                OUTPUT_VARIABLE substvars RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${root}/debian ${root}/DEBIAN)
if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${substvars}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
