#!/usr/bin/env bash
# A package build on a machine without dpkg-shlibdeps and file, which CPack
# reads the program's libraries with, must stop at configure time with the
# one line that says what to install. The machine is made by hiding every
# system program directory from CMake's searches; what the build needs
# besides is named to it (compiler, make, MPI, pkg-config, git).
#   without_shlibdeps.sh SOURCE_DIR CXX MPI_CXX_COMPILER MPIEXEC
set -euo pipefail
source_dir=$1 cxx=$2 wrapper=$3 launcher=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if cmake -S "$source_dir" -B "$work/tree" -DPRIMESEARCH_PACKAGE=ON -DPRIMESEARCH_TESTS=OFF \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_MAKE_PROGRAM="$(command -v make)" \
     -DMPI_CXX_COMPILER="$wrapper" -DMPIEXEC_EXECUTABLE="$launcher" \
     -DPKG_CONFIG_EXECUTABLE="$(command -v pkg-config)" -DGIT_EXECUTABLE="$(command -v git)" \
     "-DCMAKE_IGNORE_PATH=/usr/bin;/bin;/usr/sbin;/sbin;/usr/local/bin;/usr/local/sbin" \
     >/dev/null 2>"$work/err"; then
  echo "FAILED: a package build configures without dpkg-shlibdeps and file"; exit 1
fi
expected="the package's dependencies cannot be read from the program: install dpkg-dev and file (scripts/install-deps.sh package)"
[[ $(grep -cxF "   $expected" "$work/err") -eq 1 ]] ||
  { echo "FAILED: no line '$expected' in:"; cat "$work/err"; exit 1; }
echo "ok: without dpkg-shlibdeps and file the package build stops: $expected"
