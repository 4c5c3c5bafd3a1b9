# Every dependency as an imported target; scripts/install-deps.sh installs them.
# Only GoogleTest is optional: without it the build is the tool alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
find_package(Boost 1.74 REQUIRED COMPONENTS thread)
find_package(OpenMP REQUIRED COMPONENTS CXX)
include(${CMAKE_CURRENT_LIST_DIR}/Mpi.cmake)
find_package(Threads REQUIRED)
if(PRIMESEARCH_TESTS)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(STATUS "Tests off: GoogleTest not found (scripts/install-deps.sh test installs it; "
                   "-DPRIMESEARCH_TESTS=OFF silences this)")
    set(PRIMESEARCH_TESTS OFF)
  endif()
endif()
if(PRIMESEARCH_BENCH)
  find_package(benchmark REQUIRED)
endif()
