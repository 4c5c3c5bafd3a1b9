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
