#!/usr/bin/env bash
# Installs the Debian packages that primesearch needs and that are missing.
# Idempotent; prints nothing when everything is already installed.
#   install-deps.sh            build and run the tool
#   install-deps.sh test       also what the test suite needs
#   install-deps.sh bench      also what the benchmarks and plots need
#   install-deps.sh mpich      also MPICH beside Open MPI (the system's mpicc and
#                              mpirun alternatives stay where they pointed)
#   install-deps.sh package    also what builds the Debian package
#   install-deps.sh lint       also lintian, which checks it
#   install-deps.sh site       also what checks the site recipes (packaging/):
#                              a minimal Debian root, a container builder, and
#                              Lmod and Environment Modules unpacked into
#                              build/modules
#   install-deps.sh cross      also the aarch64 cross compiler, qemu and the
#                              arm64 libraries (adds the arm64 architecture);
#                              arm64 MPI is unpacked into build/sysroot-arm64
#   install-deps.sh fresh      also debootstrap, which makes the fresh Debian
#                              root of scripts/debootstrap-root.sh
#   install-deps.sh FILE.deb   also that package file (a build's own package),
#                              unless its version is installed; apt fetches
#                              what it depends on
# A name with :ARCH is that architecture's copy; a plain name is the native
# one, whatever copies of other architectures sit beside it.
set -euo pipefail

# man-db reads the manual page, which a minimal image lacks.
packages=(cmake make g++ pkg-config libgmp-dev libboost-dev libboost-thread-dev
          openmpi-bin libopenmpi-dev man-db)
# Packages of the arm64 MPI that Debian 12 cannot install beside the host's:
# libpmix2, libmunge2 and libevent-dev are not Multi-Arch: same, so apt
# would remove the host's Open MPI and Slurm to make room. They are unpacked
# (dpkg -x) into a directory of their own instead, for the cross linker and
# qemu; nothing in the system changes.
unpack=()
files=()
modules=()
for group in "$@"; do
  case "$group" in
    *.deb) [[ -f $group ]] || { echo "install-deps.sh: no package file $group" >&2; exit 2; }
           files+=("$(realpath "$group")") ;;
    test)  packages+=(libgtest-dev clang libclang-rt-14-dev libomp-dev valgrind iproute2 procps
                     slurmctld slurmd slurm-client munge python3) ;;
    bench) packages+=(libbenchmark-dev primesieve openssl python3-matplotlib time git
                     vde-switch vde-wirefilter iputils-ping) ;;
    mpich) packages+=(mpich libmpich-dev) ;;
    package) packages+=(dpkg-dev file) ;;
    lint) packages+=(lintian) ;;
    fresh) packages+=(debootstrap debian-archive-keyring) ;;
    # Lmod and Environment Modules conflict with each other (and so with a
    # site's own), so both are unpacked and only what they run on installed.
    site) packages+=(buildah tcl lua5.3 lua-posix lua-filesystem lua-json lua-term)
          modules+=(lmod environment-modules) ;;
    cross) packages+=(g++-aarch64-linux-gnu qemu-user libgmp-dev:arm64 libboost-dev:arm64
                      libboost-thread-dev:arm64 libgtest-dev:arm64)
           unpack+=(libopenmpi-dev libopenmpi3 libpmix2 libpmix-dev libmunge2 libevent-dev) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

# dpkg-query prints one line per installed architecture of a name: the copy
# asked for is installed when its own line says so.
native=$(dpkg --print-architecture 2>/dev/null || echo amd64)
installed() {
  local name=${1%%:*} arch=$native
  [[ $1 != *:* ]] || arch=${1#*:}
  # Read whole before matching: grep -q leaving a pipe early would end the
  # query with SIGPIPE, which pipefail takes for a failure.
  local lines
  lines=$(dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null || true)
  grep -Eq "^($arch|all) ii" <<<"$lines"
}
missing=()
foreign=()
for p in "${packages[@]}"; do
  installed "$p" && continue
  missing+=("$p")
  [[ $p != *:* ]] || foreign+=("${p#*:}")
done
for file in "${files[@]}"; do
  want="$(dpkg-deb -f "$file" Version) ii"
  have=$(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$(dpkg-deb -f "$file" Package)" 2>/dev/null || true)
  [[ ${have% } == "$want" ]] || missing+=("$file")
done
# unpack_once DIR EACH NAME...: the packages unpacked (dpkg -x) into DIR, or
# with EACH set each into DIR/ITS-NAME, once; apt-get download needs no root.
unpack_once() {
  local dir=$1 each=$2 deb
  shift 2
  [[ ! -e $dir/unpacked ]] || return 0
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -qq "$@" 2>/dev/null) ||
    { echo "install-deps.sh: cannot download $*" >&2; exit 1; }
  for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir${each:+/$(basename "${deb%%_*}")}"; done
  printf '%s\n' "$@" >"$dir/unpacked"
}
((${#unpack[@]} + ${#modules[@]} == 0)) || build=$(cd "$(dirname "$0")/.." && pwd)/build
((${#unpack[@]} == 0)) || unpack_once "$build/sysroot-arm64" "" "${unpack[@]/%/:arm64}"
((${#modules[@]} == 0)) || unpack_once "$build/modules" each "${modules[@]}"
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps.sh: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
  dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
done

# Installing a second MPI may move the alternatives (mpicc, mpirun) to it, and
# a plain mpiexec would then start jobs of the other library: put back
# whatever they named before, and their mode.
alternatives=(mpi mpirun)
declare -A was_value was_status
for name in "${alternatives[@]}"; do
  query=$(update-alternatives --query "$name" 2>/dev/null || true)
  was_value[$name]=$(sed -n 's/^Value: //p' <<<"$query")
  was_status[$name]=$(sed -n 's/^Status: //p' <<<"$query")
done

"${sudo[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600 >&2
"${sudo[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >&2

for name in "${alternatives[@]}"; do
  [[ -n ${was_value[$name]} ]] || continue
  query=$(update-alternatives --query "$name")
  value=$(sed -n 's/^Value: //p' <<<"$query")
  status=$(sed -n 's/^Status: //p' <<<"$query")
  if [[ $value != "${was_value[$name]}" || $status != "${was_status[$name]}" ]]; then
    echo "install-deps.sh: $name alternative moved to $value; restoring ${was_value[$name]}" >&2
    if [[ ${was_status[$name]} == auto ]]; then
      "${sudo[@]}" update-alternatives --quiet --auto "$name"
    fi
    value=$(update-alternatives --query "$name" | sed -n 's/^Value: //p')
    [[ $value == "${was_value[$name]}" ]] ||
      "${sudo[@]}" update-alternatives --quiet --set "$name" "${was_value[$name]}"
  fi
done
