# What every toolchain file for a Linux target with Debian's cross compiler
# shares (cmake/aarch64-linux-gnu.cmake, cmake/s390x-linux-gnu.cmake set
# CMAKE_SYSTEM_PROCESSOR and include this): the compiler
# PROCESSOR-linux-gnu-g++, the target's libraries beside the host's
# (dpkg --add-architecture), and qemu-PROCESSOR as the emulator that the
# tests run their programs under. cmake/Mpi.cmake takes the target's MPI
# from MPI_HOME, by default Debian's place for it.
set(CMAKE_SYSTEM_NAME Linux)
set(cross_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_triple})
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
# The target's pkg-config files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${cross_triple}/pkgconfig:/usr/share/pkgconfig)
# PRIMESEARCH_SYSROOT: a directory whose usr/ holds target libraries that
# are not installed (install-deps.sh unpacks MPI there); qemu looks for
# the target's files there before it looks in /.
set(PRIMESEARCH_SYSROOT "" CACHE PATH "Extra target files for qemu, unpacked beside the host's")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PRIMESEARCH_SYSROOT)
if(PRIMESEARCH_SYSROOT)
  # The linker finds the libraries those there need, there too (some
  # packages still put theirs in /lib).
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PRIMESEARCH_SYSROOT}/usr/lib/${cross_triple}:${PRIMESEARCH_SYSROOT}/lib/${cross_triple}")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L ${PRIMESEARCH_SYSROOT})
  # Where the whole target is unpacked there (no package of it installed),
  # the libraries and pkg-config files are found there first.
  if(EXISTS ${PRIMESEARCH_SYSROOT}/usr/include/${cross_triple}/gmp.h)
    set(CMAKE_FIND_ROOT_PATH ${PRIMESEARCH_SYSROOT})
    set(ENV{PKG_CONFIG_LIBDIR} ${PRIMESEARCH_SYSROOT}/usr/lib/${cross_triple}/pkgconfig)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${PRIMESEARCH_SYSROOT})
    # The compiler searches its own multiarch headers, not the unpacked ones.
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${PRIMESEARCH_SYSROOT}/usr/include/${cross_triple}
        ${PRIMESEARCH_SYSROOT}/usr/include)
  endif()
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
