#!/usr/bin/env bash
# Installs the Debian packages that primesearch needs and that are missing.
# Idempotent; prints nothing when everything is already installed.
#   install-deps.sh            build and run the tool
#   install-deps.sh test       also what the test suite needs
#   install-deps.sh bench      also what the benchmarks and plots need
set -euo pipefail

packages=(cmake make g++ pkg-config libgmp-dev libboost-dev libboost-thread-dev
          openmpi-bin libopenmpi-dev)
for group in "$@"; do
  case "$group" in
    test)  packages+=(libgtest-dev clang libclang-rt-14-dev libomp-dev valgrind iproute2 procps
                     slurmctld slurmd slurm-client munge python3) ;;
    bench) packages+=(libbenchmark-dev primesieve openssl python3-matplotlib time
                     vde-switch vde-wirefilter) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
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
"${sudo[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600 >&2
"${sudo[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >&2
