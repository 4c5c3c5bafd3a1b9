#!/usr/bin/env bash
# One MPI job across three hosts made on this machine: network namespaces
# h1, h2, h3, each with its own hostname, joined by a bridge that lives in a
# fourth namespace, addresses 198.18.0.1-3/24 that exist only in there, and
# no route anywhere else. The launcher of the build's MPI starts its daemons
# (Open MPI) or proxies (MPICH's Hydra) through a stand-in for ssh that
# enters the host's namespace, and the job talks TCP on 198.18.0.0/24 only.
# Everything made is removed on exit, also on failure.
#   mpi-netns-test.sh BUILD_DIR      (needs root; exits 77 when it cannot run)
# An MPI whose jobs over TCP cannot be relied on to finish (MPICH over UCX)
# is skipped, naming the cause; MPI_NETNS_ANYWAY=1 runs it all the same.
# BUILD_DIR holds primesearch, mpi-settings.sh and, in a test build, mpi_roles.
set -euo pipefail

build=$(cd "${1:?usage: mpi-netns-test.sh BUILD_DIR}" && pwd)
tool=$build/primesearch
roles=$build/mpi_roles
[[ -x $tool ]] || { echo "mpi-netns-test: no $tool" >&2; exit 2; }
# shellcheck source=/dev/null
source "$build/mpi-settings.sh"
if [[ -n $mpi_tcp_hangs && -z ${MPI_NETNS_ANYWAY:-} ]]; then
  echo "mpi-netns-test: $mpi_implementation across hosts skipped: $mpi_tcp_hangs" >&2
  exit 77
fi
if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null || ! command -v unshare >/dev/null; then
  echo "mpi-netns-test: needs root, ip and unshare; skipped" >&2
  exit 77
fi

hosts=(h1 h2 h3)
prefix=psnet-$$                 # namespace names; the pid tells a live run from a stale one
work=$(mktemp -d /tmp/psnet.XXXXXX)
chmod 755 "$work"

here=$(dirname "$0")
source "$here/netns-runs.sh"
source "$here/netns-hosts.sh"
source "$here/job-checks.sh"
own_run "$prefix" "$work"

# A run that was killed outright (SIGKILL) leaves its namespaces.
remove_stale psnet

lacking=$(make_hosts "$prefix" 198.18.0 "${hosts[@]}") ||
  { echo "mpi-netns-test: cannot make $lacking here; skipped" >&2; exit 77; }
agent=$work/netns-rsh
write_agent "$agent" "$prefix"

# shellcheck disable=SC2046
export "${mpi_env[@]}" $(mpi_remote_env "$agent" 198.18.0.0/24 eth0)

# job "HOST:SLOTS..." MPIEXEC-ARGS...: one job started from h1, with a
# hostfile of those hosts; its standard output goes to $work/out. Every
# process of the job lives in the hosts' namespaces, which cleanup empties.
job() {
  local entry
  for entry in $1; do mpi_hostfile_line "${entry%:*}" "${entry#*:}"; done >"$work/hostfile"
  shift
  timeout -k 5 45 ip netns exec "$prefix-h1" unshare --uts /bin/sh -c 'hostname h1 && exec "$0" "$@"' \
    "$mpiexec" --hostfile "$work/hostfile" "$@" >"$work/out" 2>"$work/err" ||
    job_failed "$*" "$work/err" "$work/out"
}

# Rank 0 on h1, its one worker on h2: the answer is simple's.
size=96 seed=3
"$tool" method=simple size=$size seed=$seed output="$work/simple" >"$work/simple.out"
if job "h1:1 h2:1" -n 2 "$tool" method=mpi size=$size seed=$seed output="$work/prime"; then
  check "two hosts give simple's prime" '[[ $(cat "$work/prime") == $(cat "$work/simple") ]]'
  check "two hosts give simple's count" \
    '[[ $(cut -d" " -f2 "$work/out") == $(cut -d" " -f2 "$work/simple.out") ]]'
fi

# Five processes on three hosts: one report line, the prime alone in the file.
if job "h1:2 h2:2 h3:1" -n 5 "$tool" method=mpi size=128 seed=4 output="$work/prime"; then
  check "three hosts print one report line" \
    '[[ $(wc -l <"$work/out") -eq 1 ]] && grep -Eq "$report" "$work/out"'
  check "three hosts write a 128-bit number alone" 'grep -Eqx "[1-9][0-9]{38}" "$work/prime"'
fi

if [[ -x $roles ]]; then
  # A found message of 128 KiB, far above the TCP eager limit, from one host
  # to the other; then real workers across hosts, their prime checked
  # against the drawn sequence; then such found messages all at once, beside
  # a worker that never passes and one that starts late.
  job "h1:1 h2:1" -n 2 "$roles" size=1048576 seed=7 roles=s &&
    check "two hosts settle a found message above the eager limit" true
  job "h1:2 h2:2 h3:1" -n 5 "$roles" size=64 seed=5 roles=rrrr &&
    check "three hosts of real workers" true
  job "h1:2 h2:2 h3:2" -n 6 "$roles" size=1048576 seed=6 roles=sssnl &&
    check "three hosts settle found messages above the eager limit" true
fi

exit $failed
