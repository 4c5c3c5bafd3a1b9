# The Debian package of this build tree, made by `cpack -G DEB` in it from
# what the tree installs, under the names of cmake/InstallNames.cmake. It is
# included after every install rule, so that its own run after them.
if(NOT PRIMESEARCH_PACKAGE)
  return()
endif()

set(package ${PRIMESEARCH_INSTALL_NAME})
# CPack reads the libraries the program needs with file and dpkg-shlibdeps;
# without either it would make a package that depends on nothing it links.
find_program(PRIMESEARCH_FILE_PROGRAM file)
find_program(PRIMESEARCH_SHLIBDEPS dpkg-shlibdeps)
if(NOT PRIMESEARCH_FILE_PROGRAM OR NOT PRIMESEARCH_SHLIBDEPS)
  message(FATAL_ERROR " the package's dependencies cannot be read from the program: "
                      "install dpkg-dev and file (scripts/install-deps.sh package)")
endif()
# Debian's policy: a copyright file and a compressed changelog in the
# package's documents, compressed manual pages.
set(staged ${PROJECT_BINARY_DIR}/package)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright ${staged}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.Debian ${staged}/changelog.Debian @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/prerm ${staged}/prerm @ONLY)
add_custom_command(OUTPUT ${staged}/changelog.Debian.gz ${staged}/changelog.gz
                   COMMAND gzip -9nc ${staged}/changelog.Debian > ${staged}/changelog.Debian.gz
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${staged}/changelog.gz
                   DEPENDS ${staged}/changelog.Debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
add_custom_target(package_documents ALL DEPENDS ${staged}/changelog.Debian.gz ${staged}/changelog.gz)
install(FILES ${staged}/copyright ${staged}/changelog.Debian.gz ${staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(PRIMESEARCH_MPI_IMPLEMENTATION STREQUAL "openmpi")
  set(mpi_name "Open MPI")
  set(PRIMESEARCH_ALTERNATIVE_PRIORITY 50)
else()
  set(mpi_name "MPICH")
  set(PRIMESEARCH_ALTERNATIVE_PRIORITY 40)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/postinst ${staged}/postinst @ONLY)

# The program and its module of method mpi as Debian ships them: stripped,
# and without the run path that MPI's compiler wrapper links in, since the
# library is on the system's own path.
install(CODE "
  foreach(file ${CMAKE_INSTALL_BINDIR}/${package}
               ${PRIMESEARCH_MPI_MODULE_DIR}/${PRIMESEARCH_MPI_MODULE_NAME}${CMAKE_SHARED_MODULE_SUFFIX})
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded --remove-section=.comment
                            --remove-section=.note \${file} COMMAND_ERROR_IS_FATAL ANY)
    file(RPATH_REMOVE FILE \${file})
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package})
set(CPACK_PACKAGE_VERSION ${PRIMESEARCH_VERSION})
set(CPACK_PACKAGE_VENDOR "the primesearch developers")
set(CPACK_PACKAGE_CONTACT "${PRIMESEARCH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The launcher that starts the program's jobs comes with the MPI library's
# binaries, which no shared library names.
if(PRIMESEARCH_MPI_IMPLEMENTATION STREQUAL "openmpi")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "openmpi-bin")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "mpich")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "random probable prime search and timing, ${mpi_name} build
primesearch finds one random probable prime of a requested bit length by
one of four methods (a loop, a thread pool, an OpenMP team, an MPI job)
and reports how fast it went through candidates.

This package holds the build against ${mpi_name} as ${package}, with
the module of its MPI method, its manual page and a Slurm batch job.
The packages of either MPI install side by side; update-alternatives
chooses among them for primesearch.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staged}/postinst ${staged}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
