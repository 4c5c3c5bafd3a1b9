#!/usr/bin/env bash
# A Slurm cluster of its own on this machine, from the distribution's
# packages: a controller (slurmctl) and two compute nodes (node1, node2), each
# a network namespace with its own hostname and an address on 198.18.64.0/24,
# joined by a bridge in a fourth namespace. It submits doc/primesearch.sbatch,
# and a batch job that runs the tool alone,
# with sbatch and checks the answers, then takes every daemon and namespace
# down, also on failure, and checks that they are gone.
#   slurm-cluster.sh BUILD_DIR      (needs root; exits 77 when it cannot run)
# BUILD_DIR holds primesearch and mpi-settings.sh, the tree's MPI: Open MPI's.
# Daemons enter a host with nsenter --net and unshare --uts, not ip netns
# exec: that one remounts /sys, and slurmd will not start without the host's
# cgroup mounts there. Nodes share this machine's files, so every per-node
# directory is named after its node (%n) and made before slurmd starts.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: slurm-cluster.sh BUILD_DIR}" && pwd)
tool=$build/primesearch
jobscript=$root/doc/primesearch.sbatch
[[ -x $tool ]] || { echo "slurm-cluster: no $tool" >&2; exit 2; }
source "$build/mpi-settings.sh"
skip() { echo "slurm-cluster: $1; skipped" >&2; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root"
for program in ip nsenter unshare munged slurmctld slurmd sbatch sinfo python3 "$mpiexec"; do
  command -v "$program" >/dev/null || skip "no $program here"
done
# The job's settings below are Open MPI's, and so is srun's pmix support here.
[[ $mpi_implementation == openmpi ]] || skip "built against $mpi_implementation, not Open MPI"

net=198.18.64                   # beside the 198.18.0.0/24 of mpi-netns-test.sh, never on it
hosts=(slurmctl node1 node2)
prefix=psslurm-$$               # namespace names; the pid tells a live run from a stale one
work=$(mktemp -d "/tmp/$prefix.XXXXXX")
chmod 755 "$work"
export SLURM_CONF=$work/slurm.conf   # else the clients look for the controller through DNS

source "$here/netns-runs.sh"
source "$here/netns-hosts.sh"
source "$here/job-checks.sh"
own_run "$prefix" "$work"

# A run that was killed outright (SIGKILL) leaves its namespaces, their
# daemons and its directory.
remove_stale psslurm

lacking=$(make_hosts "$prefix" "$net" "${hosts[@]}") || skip "cannot make $lacking here"

# on HOST COMMAND...: runs COMMAND in HOST's network namespace under HOST's
# hostname, with name lookups that see only the cluster's hosts.
on() {
  local host=$1; shift
  nsenter --net="/run/netns/$prefix-$host" unshare --uts --mount /bin/sh -c \
    'mount --bind "$0" /etc/hosts && hostname "$1" && shift && exec "$@"' \
    "/etc/netns/$prefix-$host/hosts" "$host" "$@"
}

mkdir -p "$work/state" "$work/log"
for host in "${hosts[@]:1}"; do mkdir -p "$work/spool/$host" "$work/tmp/$host"; done
cat >"$SLURM_CONF" <<EOF
ClusterName=primesearch
SlurmctldHost=slurmctl($net.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
TmpFS=$work/tmp/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd-%n.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
InactiveLimit=0
KillWait=2
NodeName=node1 NodeAddr=$net.2 CPUs=2 State=UNKNOWN
NodeName=node2 NodeAddr=$net.3 CPUs=2 State=UNKNOWN
PartitionName=batch Nodes=node1,node2 Default=YES MaxTime=10 State=UP
EOF

fail() {
  echo "slurm-cluster: $1" >&2
  tail -n 20 "$work"/log/*.log >&2 2>/dev/null || true
  exit 1
}

# One munge daemon serves every host: its socket is a file, seen from any namespace.
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 400 "$work/munge.key"
on slurmctl munged --force --socket="$work/munge.socket" --key-file="$work/munge.key" \
  --pid-file="$work/munged.pid" --log-file="$work/log/munged.log" --seed-file="$work/munge.seed" ||
  fail "munged did not start"
on slurmctl slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
for host in "${hosts[@]:1}"; do
  on "$host" slurmd -f "$SLURM_CONF" -N "$host" || fail "slurmd did not start on $host"
done
for _ in $(seq 100); do
  [[ $(on slurmctl sinfo -h -N -o '%N %t' 2>/dev/null | grep -c ' idle$') -eq 2 ]] && break
  sleep 0.2
done
[[ $(on slurmctl sinfo -h -N -o '%N %t' | grep -c ' idle$') -eq 2 ]] ||
  fail "the nodes did not come up: $(on slurmctl sinfo -h -N -o '%N %t' | tr '\n' ' ')"

export "${mpi_env[@]}"
# The jobs run as root: the job script itself must let Open MPI do so.
unset OMPI_ALLOW_RUN_AS_ROOT OMPI_ALLOW_RUN_AS_ROOT_CONFIRM
export OMPI_MCA_oob_tcp_if_include=$net.0/24 OMPI_MCA_btl_tcp_if_include=$net.0/24
export OMPI_MCA_btl=self,vader,tcp
export PRIMESEARCH=$tool

# A prime of exactly BITS bits, by 32 Miller-Rabin rounds.
is_prime_of() {
  python3 - "$1" "$2" <<'EOF'
import random, sys
n, bits = int(open(sys.argv[1]).read()), int(sys.argv[2])
d, s = n - 1, 0
while d % 2 == 0:
    d, s = d // 2, s + 1
def witness(a):
    x = pow(a, d, n)
    if x in (1, n - 1):
        return False
    for _ in range(s - 1):
        x = x * x % n
        if x == n - 1:
            return False
    return True
ok = n.bit_length() == bits and not any(witness(random.randrange(2, n - 1)) for _ in range(32))
sys.exit(0 if ok else 1)
EOF
}

# job NAME LAUNCHER SBATCH-ARGS -- TOOL-ARGS: one batch job from the controller;
# its standard output lands in $work/NAME.out, its prime in $work/NAME.prime.
job() {
  local name=$1 launcher=$2; shift 2
  local args=()
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  PRIMESEARCH_LAUNCHER=$launcher on slurmctl timeout -k 5 60 sbatch --wait --quiet \
    --output="$work/$name.out" --error="$work/$name.err" "${args[@]}" \
    "$jobscript" "$@" output="$work/$name.prime" ||
    job_failed "$name" "$work/$name.err" "$work/$name.out"
}

# Outside an allocation the script says so in one line, and fails.
outside=$(env -u SLURM_JOB_ID "$jobscript" size=96 2>&1) && outside_status=0 || outside_status=$?
check "the job script outside an allocation ends with one line and status 1" \
  '[[ $outside_status -eq 1 && $outside == "primesearch.sbatch: not in a Slurm allocation; submit it with sbatch" ]]'

size=96 seed=3
"$tool" method=simple size=$size seed=$seed output="$work/simple.prime" >"$work/simple.out"
count() { cut -d' ' -f2 "$1"; }
for launcher in "$mpiexec" "srun --mpi=pmix"; do
  name=$(basename "${launcher%% *}")
  # One task on each node: rank 0 on node1, its one worker on node2.
  if job "$name-2" "$launcher" --nodes=2 --ntasks=2 -- size=$size seed=$seed; then
    check "$launcher, 2 tasks on 2 nodes give simple's prime" \
      '[[ $(cat "$work/$name-2.prime") == $(cat "$work/simple.prime") ]]'
    check "$launcher, 2 tasks on 2 nodes give simple's count" \
      '[[ $(count "$work/$name-2.out") == $(count "$work/simple.out") ]]'
  fi
  if job "$name-4" "$launcher" --nodes=2 --ntasks=4 -- size=160 seed=4; then
    check "$launcher, 4 tasks on 2 nodes print one report line" \
      '[[ $(wc -l <"$work/$name-4.out") -eq 1 ]] && grep -Eq "$report" "$work/$name-4.out"'
    check "$launcher, 4 tasks on 2 nodes write a prime of 160 bits" \
      'is_prime_of "$work/$name-4.prime" 160'
  fi
done

# The batch script's own command runs alone whatever --ntasks says: the
# allocation's task count is no launcher's, and the tool answers as simple.
if on slurmctl timeout -k 5 60 sbatch --wait --quiet --nodes=2 --ntasks=3 \
    --output="$work/alone.out" --error="$work/alone.err" \
    --wrap "$tool method=mpi size=$size seed=$seed output=$work/alone.prime"; then
  check "a batch script's own command under --ntasks=3 gives simple's prime" \
    '[[ $(cat "$work/alone.prime") == $(cat "$work/simple.prime") ]]'
  check "a batch script's own command under --ntasks=3 gives simple's count" \
    '[[ $(count "$work/alone.out") == $(count "$work/simple.out") ]]'
else
  echo "slurm-cluster: job alone failed" >&2
  cat "$work/alone.err" "$work/alone.out" >&2 2>/dev/null || true
  failed=1
fi

# Down, and nothing of it left: no daemon, no job step, no namespace.
daemons=$(cat "$work"/*.pid 2>/dev/null || true)
remove_run "$prefix"
left() { for pid in $daemons $(pgrep -f "$work"); do running "$pid" && echo "$pid"; done; }
check "every daemon is gone" '[[ -z $(left) ]]'
check "every namespace is gone" '[[ -z $(namespaces "$prefix") ]]'
exit $failed
