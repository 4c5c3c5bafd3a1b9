# A toolchain file for IBM Z Linux, which is big-endian (g++-s390x-linux-gnu,
# the s390x libraries, qemu-s390x); the rest is cmake/cross-linux-gnu.cmake.
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
