# A toolchain file for 64-bit Arm Linux (g++-aarch64-linux-gnu, the arm64
# libraries, qemu-aarch64); the rest is cmake/cross-linux-gnu.cmake.
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
