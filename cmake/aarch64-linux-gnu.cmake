# A toolchain file for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries beside the host's
# (dpkg --add-architecture arm64). Programs built with it run here under
# qemu-aarch64, which the tests take as their emulator. cmake/Mpi.cmake
# takes the target's MPI from MPI_HOME, by default Debian's place for it.
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The target's pkg-config files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# PRIMESEARCH_SYSROOT: a directory whose usr/ holds target libraries that
# are not installed (cross-aarch64.sh unpacks MPI there); qemu looks for
# the target's files there before it looks in /.
set(PRIMESEARCH_SYSROOT "" CACHE PATH "Extra target files for qemu, unpacked beside the host's")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PRIMESEARCH_SYSROOT)
if(PRIMESEARCH_SYSROOT)
  # The linker finds the libraries those there need, there too.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PRIMESEARCH_SYSROOT}/usr/lib/aarch64-linux-gnu")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${PRIMESEARCH_SYSROOT})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
endif()
