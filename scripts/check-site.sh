#!/usr/bin/env bash
# The site install routes of packaging/ that run here: the modulefile under
# Lmod and under Environment Modules (tests/packaging/modulefile.sh on
# build/site), and the container recipe built by Buildah from a release's
# source archive (cut in a scratch clone, tests/release/cut.sh) on a base
# image made here from the fresh Debian root of scripts/debootstrap-root.sh,
# with no registry, then run for a known answer alone and as an MPI job.
# Buildah runs as root with chroot isolation (no daemon, no user namespaces)
# and keeps its images in a scratch store. Spack and EasyBuild do not install
# on Debian 12; the test suite holds their recipes to the release
# (tests/packaging/check_recipes.py). Ends with one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-site: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap, and Buildah's chroot isolation)"
"$root/scripts/install-deps.sh" site fresh
"$root/scripts/build.sh" "$root/build/site" -DPRIMESEARCH_TESTS=OFF -DPRIMESEARCH_WERROR=ON
"$root/tests/packaging/modulefile.sh" "$root" "$root/build/site" >&2 || fail "the modulefile fails"

work=$(mktemp -d "$root/build/check-site.XXXXXX")
store=(--root "$work/storage" --runroot "$work/run")
# The store mounts its own overlay directory: emptied and unmounted, it goes.
trap 'buildah "${store[@]}" rm --all >/dev/null 2>&1; buildah "${store[@]}" rmi --all --force >/dev/null 2>&1
      ! mountpoint -q "$work/storage/overlay" || umount "$work/storage/overlay"; rm -rf "$work"' EXIT
release=99.1.0
"$root/tests/release/cut.sh" "$root" "$work/clone" $release >"$work/said" ||
  { cat "$work/said" >&2; fail "cutting a release in a clone failed"; }

# The base image: the fresh root as one layer.
tarball=$("$root/scripts/debootstrap-root.sh")
base=$(buildah "${store[@]}" from scratch)
tar -C "$(buildah "${store[@]}" mount "$base")" --numeric-owner -xpf "$tarball"
buildah "${store[@]}" commit -q "$base" localhost/debian-minbase:bookworm >/dev/null
buildah "${store[@]}" rm "$base" >/dev/null

buildah "${store[@]}" build --isolation chroot --layers=false -q \
  --build-arg BASE=localhost/debian-minbase:bookworm --build-arg VERSION=$release \
  -f "$root/packaging/container/Dockerfile" -t primesearch:$release "$work/clone/build/dist" \
  >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; fail "the container build failed"; }

read -r _ size count prime < <(awk '$1 == 7 && $2 == 512' "$root/tests/known-answers.txt")
container=$(buildah "${store[@]}" from primesearch:$release)
for launch in "" "mpiexec -n 2"; do
  method=$([[ -z $launch ]] && echo simple || echo mpi)
  out=$(buildah "${store[@]}" run --isolation chroot "$container" -- \
        sh -c "$launch primesearch method=$method size=$size seed=7 output=/tmp/prime && cat /tmp/prime" 2>&1) ||
    fail "in the container, ${launch:+$launch }primesearch failed: $out"
  [[ $out == "processed $count numbers in "*$'\n'"$prime" ]] ||
    fail "in the container, ${launch:+$launch }primesearch gave '$out', not the known answer of seed 7 at $size bits"
done
echo "check-site: the modulefile under Lmod and Environment Modules, and the container of release $release built from its archive, give the known answer"
