# The names everything installs under. A Debian package (cmake/Package.cmake)
# holds one MPI build, so it is named after its MPI (primesearch-openmpi,
# primesearch-mpich) and so are its program, manual page and documents,
# which keeps the two packages installable side by side; update-alternatives points plain `primesearch`
# (and its manual page) at one of them, Open MPI's when both are there.
# Without PRIMESEARCH_PACKAGE, `cmake --install` installs plain names.
if(PRIMESEARCH_PACKAGE)
  set(PRIMESEARCH_INSTALL_NAME primesearch-${PRIMESEARCH_MPI_IMPLEMENTATION})
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PRIMESEARCH_INSTALL_NAME})
else()
  set(PRIMESEARCH_INSTALL_NAME primesearch)
endif()

# The module of method mpi (search/mpi_module.h): named after its MPI, in a
# directory of the program's own under the library directory. The program
# finds it there by the path from its own directory, or beside itself in a
# build tree. A package installs under /usr, where Debian's library
# directory is the multiarch one (GNUInstallDirs gives that only to a /usr
# prefix); a private module there, one level below it, is no business of
# ldconfig's.
set(PRIMESEARCH_MPI_MODULE_NAME primesearch-${PRIMESEARCH_MPI_IMPLEMENTATION})
if(PRIMESEARCH_PACKAGE AND CMAKE_LIBRARY_ARCHITECTURE)
  set(PRIMESEARCH_MPI_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/primesearch)
else()
  set(PRIMESEARCH_MPI_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/primesearch)
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_BINDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE program_dir)
cmake_path(ABSOLUTE_PATH PRIMESEARCH_MPI_MODULE_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE module_dir)
file(RELATIVE_PATH PRIMESEARCH_MPI_MODULE_FROM_PROGRAM ${program_dir} ${module_dir})
