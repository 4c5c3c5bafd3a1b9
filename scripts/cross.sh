#!/usr/bin/env bash
# Cross-builds the tool and its tests for another architecture
# (build/ARCH, with cmake/ARCH-linux-gnu.cmake) and runs under qemu-ARCH
# every known answer of tests/known-answers.txt with simple, threaded and
# omp on one worker and mpi with one worker process, then the tests that
# qemu can run. aarch64 is little-endian like the host and has vector rows
# of its own; s390x is big-endian, so its answers hold the byte encoding of
# candidates and the limb reading across byte orders. The host's MPI
# launcher cannot start s390x processes (their PMIx client reads the
# launcher's messages in the other byte order and stops in MPI_Init), so
# there the tool is built with MPI but no MPI job runs. Ends with one line
# saying what passed.
#   cross.sh aarch64|s390x [ctest options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: cross.sh aarch64|s390x [ctest options...]}
shift
ways=("simple" "threaded threads=1" "omp" "mpi")
no_jobs= slow=
# Further CPUs that qemu emulates (QEMU_CPU), each with the vector row it
# picks first: the known answers of simple (those of few candidates) and
# that row's tests run on each.
# qemu's own default, max, has SVE at 512 bits, which the whole run takes.
cpus=()
case $arch in
  aarch64) deb=arm64 group=cross
           cpus=("neoverse-n1 neon" "max,sve-default-vector-length=16 sve" "max,sve-default-vector-length=32 sve")
           # Under qemu the vector rows' doubles cost some 15 times the
           # portable pass, and a test of many full passes runs for minutes:
           # those run natively and on s390x; here the rows' own tests and
           # the known answers of every method stand for them.
           slow='|^Rows/TrialDivision[.](RejectsAMultipleOfEveryBoundaryPrimeAtEveryLimbCount|PassesProductsAndSquaresOfPrimesAboveTheTable)/(neon|sve)( |$)'
           slow+='|^(PlainLoop[.]EveryPassMatchesItOnRandomCandidatesOfEveryLimbCount|MillerRabinDispatch[.]KnownAnswersOnEveryRow|SearchSimple[.](KnownAnswers|FirstPrimeOfTheSequenceWithExactlySizeBits)|SearchThreaded[.]ManyShortSearchesWithManyMoreWorkersThanCores|SearchOmp[.]ManyShortSearchesWithALargeTeam)( |$)' ;;
  s390x) deb=s390x group=cross-s390x ways=("simple" "threaded threads=1" "omp") no_jobs="|mpi_roles" ;;
  *) echo "cross.sh: no cross build for $arch" >&2; exit 2 ;;
esac
triple=$arch-linux-gnu
"$root/scripts/install-deps.sh" test "$group"
sysroot=$root/build/sysroot-$deb
tree=$root/build/$arch
mkdir -p "$tree"

# A step's output goes to a log, shown when the step fails, with the
# compiler's errors from the configure's checks (CMake logs those apart).
quiet() {
  local log=$tree/$1.log checks=$tree/CMakeFiles/CMakeError.log
  shift
  rm -f "$checks"
  "$@" >"$log" 2>&1 && return
  tail -n 40 "$log" >&2
  [[ ! -e $checks ]] || grep -E 'error|undefined reference|not found' "$checks" | tail -n 10 >&2
  echo "cross.sh: failed: $* (all of it in $log)" >&2
  exit 1
}
quiet configure cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triple.cmake" \
  -DPRIMESEARCH_SYSROOT="$sysroot" -DMPI_HOME="$sysroot/usr/lib/$triple/openmpi" -DPRIMESEARCH_WERROR=ON
quiet build cmake --build "$tree" -j "$(nproc)"

# Every library the tool and the MPI components it loads at start-up need,
# and those they need in turn, must be found where qemu looks (the unpacked
# packages first, then the installed ones and the cross compiler's own):
# one missing there is an install step missing.
missing=() seen=" "
todo=("$tree/primesearch" "$sysroot/usr/lib/$triple/openmpi/lib/"*/mca_*.so)
dirs=("$sysroot/usr/lib/$triple" "$sysroot/lib/$triple" "/usr/lib/$triple" "/lib/$triple" "/usr/$triple/lib")
while ((${#todo[@]} > 0)); do
  file=${todo[-1]}
  unset 'todo[-1]'
  for lib in $("$triple-readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [[ $seen == *" $lib "* ]] && continue
    seen+="$lib "
    found=
    for dir in "${dirs[@]}"; do
      [[ -e $dir/$lib ]] && { found=$dir/$lib; break; }
    done
    if [[ -n $found ]]; then todo+=("$found"); else missing+=("$lib"); fi
  done
done
if ((${#missing[@]} > 0)); then
  echo "cross.sh: the $arch tool needs ${missing[*]}, found neither installed nor in $sysroot:" \
       "add its package to install-deps.sh $group" >&2
  exit 1
fi

source "$tree/mpi-settings.sh"
emulator=(qemu-"$arch" -L "$sysroot")

# Every known answer on every CPU at once, one emulated process each (the
# vector rows' doubles are slow under qemu, some 15 times the scalar
# pass): each writes its verdict to a file of its own.
failed=0 answers=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# answer ID CPU WAY SEED SIZE COUNT PRIME: CPU empty for qemu's default.
answer() {
  local id=$1 cpu=$2 way=$3 seed=$4 size=$5 count=$6 expected=$7 method out
  local -a extra=() launch=() cpu_env=()
  [[ -z $cpu ]] || cpu_env=(QEMU_CPU="$cpu")
  method=${way%% *}
  [[ $way == *" "* ]] && extra=("${way#* }")
  [[ $method == mpi ]] && launch=(env "${mpi_env[@]}" "$mpiexec" -n 2)
  out=$(env "${cpu_env[@]}" OMP_NUM_THREADS=1 "${launch[@]}" "${emulator[@]}" "$tree/primesearch" method=$method \
        size=$size seed=$seed output="$work/$id.prime" "${extra[@]}" </dev/null 2>"$work/$id.err") || true
  if [[ $out == "processed $count numbers in "* && $(cat "$work/$id.prime") == "$expected" ]]; then
    : >"$work/$id.ok"
  else
    echo "cross.sh $arch: ${cpu:-the default CPU}, $way, seed $seed, $size bits: '$out'," \
         "not $count candidates to the known prime" >"$work/$id.failed"
  fi
}
# The further CPUs take the answers of few candidates: under qemu a search
# of hundreds costs minutes on the SVE pass at 128 or 256 bits.
id=0
while read -r seed size count expected; do
  [[ $seed == \#* || -z $seed ]] && continue
  for way in "${ways[@]}"; do
    id=$((id + 1))
    answer $id "" "$way" "$seed" "$size" "$count" "$expected" &
  done
  ((count <= 25)) || continue
  for entry in "${cpus[@]}"; do
    id=$((id + 1))
    answer $id "${entry%% *}" simple "$seed" "$size" "$count" "$expected" &
  done
done <"$root/tests/known-answers.txt"
# Each further CPU's vector row against the plain loop, meanwhile.
for entry in "${cpus[@]}"; do
  cpu=${entry%% *}
  (QEMU_CPU=$cpu "${emulator[@]}" "$tree/test_pass_rows" --gtest_filter="*/${entry#* }" --gtest_brief=1 \
     >"$work/rows-$cpu.log" 2>&1 || { echo "cross.sh $arch: the ${entry#* } row's tests on $cpu:"; \
     tail -n 20 "$work/rows-$cpu.log"; } >"$work/rows-$cpu.failed") &
done
wait
answers=$(find "$work" -name '*.ok' | wc -l)
if compgen -G "$work/*.failed" >/dev/null; then
  cat "$work"/*.failed >&2
  failed=1
fi

# Every test but those that start a program from inside an emulated one
# (the tool as a real process, an MPI job, a death test's re-run), which
# qemu cannot follow without binfmt_misc, and the Slurm and namespace jobs.
cd "$tree"
ctest --output-on-failure -j "$(nproc)" "$@" -E \
  '^(Cli|ExhaustedMemory|Faults|Limits|Methods/SearchMethod|MpiLauncher|ResultFile|SearchMpi|SearchThreadedFaults|TrialDivisionDispatch|mpi_netns|mpi_slurm|MpiJob|MpiMalformed|MpiModule|packaging'"$no_jobs"')([.]|$)'"$slow" \
  >"$tree/ctest.log" || { tail -n 30 "$tree/ctest.log" >&2; failed=1; }
summary=$(grep -E 'tests passed' "$tree/ctest.log" || true)
further=
((${#cpus[@]} == 0)) || further=" (${#cpus[@]} further CPUs among them)"
((failed == 0)) && echo "cross.sh $arch: $answers known answers under qemu$further; $summary"
exit $failed
