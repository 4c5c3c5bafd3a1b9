#!/usr/bin/env bash
# The Debian packages, one per MPI, built by CPack in build/package-MPI and
# checked: their files and control fields (dpkg-deb), Debian's policy
# (lintian), and, unpacked side by side into one scratch root (dpkg -x), a
# known answer from each program and from each program's MPI job. Ends with
# one line naming the packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" mpich package lint
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
read -r _ size count prime < <(awk '$1 == 7 && $2 == 512' "$root/tests/known-answers.txt")
fail() { echo "package: $*" >&2; exit 1; }

debs=()
multiarch=$(gcc -print-multiarch)
for mpi in openmpi mpich; do
  tree=$root/build/package-$mpi
  rm -f "$tree"/*.deb
  "$root/scripts/build.sh" "$tree" -DPRIMESEARCH_PACKAGE=ON -DPRIMESEARCH_MPI=$mpi \
    -DPRIMESEARCH_TESTS=OFF -DPRIMESEARCH_WERROR=ON
  log=$(cd "$tree" && cpack -G DEB 2>&1) || { echo "$log" >&2; fail "cpack failed in $tree"; }
  deb=$(echo "$tree"/primesearch-${mpi}_*.deb)
  [[ -f $deb ]] || fail "cpack made no package in $tree"
  debs+=("$deb")

  files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
  expected=$(printf '%s\n' ./usr/bin/primesearch-$mpi ./usr/share/man/man1/primesearch-$mpi.1.gz \
    ./usr/lib/"$multiarch"/primesearch/primesearch-$mpi.so \
    ./usr/share/doc/primesearch-$mpi/{primesearch.sbatch,copyright,changelog.gz,changelog.Debian.gz} | sort)
  [[ $files == "$expected" ]] || fail "$deb holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"
  # The version the tree reports, which the manual page carries too.
  version=$(sed -n 's/^PRIMESEARCH_VERSION:INTERNAL=//p' "$tree/CMakeCache.txt")
  [[ $(dpkg-deb -f "$deb" Package) == primesearch-$mpi ]] || fail "$deb: wrong Package field"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb: Version is not $version"
  page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/primesearch-$mpi.1.gz | gunzip)
  [[ $page == *".TH PRIMESEARCH 1 "*" \"primesearch $version\" "* ]] ||
    fail "$deb: the manual page does not say version $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  library=$([[ $mpi == openmpi ]] && echo libopenmpi3 || echo libmpich12)
  for dependency in libgmp10 libboost-thread "$library" libgomp1; do
    [[ $depends == *"$dependency"* ]] || fail "$deb: Depends lacks $dependency: $depends"
  done
  # Every tag lintian has, down to info and pedantic, fails the package, but
  # the maintainer's address while it is the project's placeholder (a
  # packager sets DEBEMAIL or PRIMESEARCH_PACKAGE_MAINTAINER).
  log=$(lintian --info --pedantic --display-experimental --fail-on error,warning,info,pedantic,experimental \
        --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb" 2>&1) ||
    { grep -v 'running with root privileges' <<<"$log" >&2; fail "lintian finds fault with $deb"; }
  dpkg -x "$deb" "$scratch"
done

# Side by side: no file in both packages, and each program runs from the
# scratch root alone and as its MPI's job of rank 0 and one worker.
overlap=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$'; done |
          sort | uniq -d)
[[ -z $overlap ]] || fail "both packages hold $overlap"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 HYDRA_BINDING=none
for mpi in openmpi mpich; do
  program=$scratch/usr/bin/primesearch-$mpi
  for launch in "" "mpiexec.$mpi -n 2"; do
    out=$($launch "$program" method=$([[ -z $launch ]] && echo simple || echo mpi) size=$size seed=7 \
          output="$scratch/prime") || fail "$launch $program failed"
    [[ $out == "processed $count numbers in "* && $(cat "$scratch/prime") == "$prime" ]] ||
      fail "${launch:+$launch }$program gave '$out' and not the known answer of seed 7 at $size bits"
  done
done
echo "package: $(for deb in "${debs[@]}"; do basename "$deb"; done | tr '\n' ' ')built, checked and run"
