#!/usr/bin/env bash
# Installs the Debian packages that primesearch needs and that are missing.
# Idempotent; prints nothing when everything is already installed.
#   install-deps.sh            build and run the tool
#   install-deps.sh test       also what the test suite needs
#   install-deps.sh bench      also what the benchmarks, plots and the cost model
#                              (llvm-mca of llvm-19) need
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
#   install-deps.sh cross-s390x  the same for s390x (build/sysroot-s390x)
# A name with :ARCH is that architecture's copy; a plain name is the native
# one, whatever copies of other architectures sit beside it.
set -euo pipefail

# man-db reads the manual page, which a minimal image lacks.
packages=(cmake make g++ pkg-config libgmp-dev libboost-dev libboost-thread-dev
          openmpi-bin libopenmpi-dev man-db)
# Packages of a foreign architecture's MPI that Debian 12 cannot install
# beside the host's: libpmix2, libmunge2 and libevent-dev are not
# Multi-Arch: same, so apt would remove the host's Open MPI and Slurm to
# make room. They are unpacked (dpkg -x) into a directory of their own
# instead, build/sysroot-ARCH, for the cross linker and qemu; nothing in the
# system changes. The list is the closure of what libmpi.so and the
# components Open MPI loads at start-up need (their DT_NEEDED entries, read
# recursively), less what the installed packages and the cross compiler's
# libc bring; cross.sh checks it after each build.
mpi_closure=(libopenmpi-dev libopenmpi3 libpmix2 libpmix-dev libmunge2 libevent-dev
             libhwloc15 libevent-core-2.1-7 libevent-pthreads-2.1-7 zlib1g libudev1
             libnl-3-200 libnl-route-3-200 libibverbs1 ibverbs-providers librdmacm1
             libfabric1 libnuma1)
# s390x's libc6 lags the host's (no security updates for s390x), and
# Multi-Arch: same needs one version on every architecture, so nothing of
# s390x can be installed: its whole target is unpacked, the C and C++
# runtimes, GMP, Boost.Thread and GoogleTest too. It has no UCX.
s390x_target=(libc6 libgcc-s1 libstdc++6 libgomp1 libgmp10 libgmpxx4ldbl libgmp-dev
              libboost1.74-dev libboost-thread1.74-dev libboost-thread1.74.0
              libboost-atomic1.74-dev libboost-atomic1.74.0 libboost-chrono1.74-dev
              libboost-chrono1.74.0 libboost-date-time1.74-dev libboost-date-time1.74.0
              libboost-serialization1.74-dev libboost-serialization1.74.0 libgtest-dev)
declare -A unpack=()
files=()
modules=()
for group in "$@"; do
  case "$group" in
    *.deb) [[ -f $group ]] || { echo "install-deps.sh: no package file $group" >&2; exit 2; }
           files+=("$(realpath "$group")") ;;
    test)  packages+=(libgtest-dev clang libclang-rt-14-dev libomp-dev valgrind iproute2 procps
                     slurmctld slurmd slurm-client munge python3) ;;
    bench) packages+=(libbenchmark-dev primesieve openssl python3-matplotlib time git llvm-19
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
           unpack[arm64]="${mpi_closure[*]} libucx0" ;;
    cross-s390x) packages+=(g++-s390x-linux-gnu qemu-user)
                 unpack[s390x]="${s390x_target[*]} ${mpi_closure[*]}" ;;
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
# Lmod and Environment Modules, each unpacked (dpkg -x) into
# build/modules/ITS-NAME once; apt-get download needs no root.
unpack_modules() {
  local dir deb
  dir=$(cd "$(dirname "$0")/.." && pwd)/build/modules
  [[ ! -e $dir/unpacked ]] || return 0
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "${modules[@]}") ||
    { echo "install-deps.sh: cannot download ${modules[*]}" >&2; exit 1; }
  for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/$(basename "${deb%%_*}")"; done
  printf '%s\n' "${modules[@]}" >"$dir/unpacked"
}
# An architecture whose packages are unpacked must be known to apt first.
known=$(dpkg --print-foreign-architectures 2>/dev/null || true)
known=" ${known//$'\n'/ } "
unknown=0
for arch in "${!unpack[@]}"; do
  [[ " ${foreign[*]} " == *" $arch "* ]] || foreign+=("$arch")
  [[ $known == *" $arch "* ]] || unknown=1
done

# The unpacked packages (the modules' and each architecture's), once each,
# after apt knows their architecture; apt-get download needs no root. What
# apt says of a failure is shown.
unpack_missing() {
  local arch sysroot
  ((${#modules[@]} == 0)) || unpack_modules
  for arch in "${!unpack[@]}"; do
    sysroot=$(cd "$(dirname "$0")/.." && pwd)/build/sysroot-$arch
    [[ $(cat "$sysroot/unpacked" 2>/dev/null) == "${unpack[$arch]}" ]] && continue
    rm -rf "$sysroot"
    mkdir -p "$sysroot/debs"
    # shellcheck disable=SC2086 # the list is words
    # As root apt would hand the download to its _apt user, who may not
    # reach the checkout; it stays with the caller.
    (cd "$sysroot/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" \
       $(printf '%s:'"$arch"' ' ${unpack[$arch]})) ||
      { echo "install-deps.sh: cannot download the $arch packages: ${unpack[$arch]}" >&2; exit 1; }
    for deb in "$sysroot"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
    echo "${unpack[$arch]}" >"$sysroot/unpacked"
  done
}
if ((${#missing[@]} == 0 && unknown == 0)); then
  unpack_missing
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps.sh: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
((${#missing[@]} == 0)) || echo "installing: ${missing[*]}" >&2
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
((${#missing[@]} == 0)) || "${sudo[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >&2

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
unpack_missing
