# Bookkeeping of the network namespaces that a test run makes, sourced by
# the scripts that make test hosts. A run names every namespace it makes
# TAG-PID-NAME, so a run killed outright (SIGKILL) can be told from a live
# one by its pid, and the next run of the same TAG removes what it left.

# A killed process may stay a zombie for a moment until the system reaps it.
running() { ps -o stat= -p "$1" 2>/dev/null | grep -qv Z; }

namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep "^$1-" || true; }

# remove_run PREFIX: its namespaces, every process in them and their /etc files.
remove_run() {
  local ns pid
  for ns in $(namespaces "$1"); do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      pid=$(ip netns pids "$ns" 2>/dev/null || true)
      [[ -z $pid ]] && break
      # shellcheck disable=SC2086
      kill -9 $pid 2>/dev/null || true
      sleep 0.2
    done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
}

# remove_stale TAG: the namespaces and /tmp/TAG-PID.* directories of every
# run of TAG whose process is gone.
remove_stale() {
  local ns owner
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-[0-9]+-" || true); do
    owner=${ns#"$1"-}; owner=${owner%%-*}
    running "$owner" || { remove_run "$1-$owner"; rm -rf "/tmp/$1-$owner".*; }
  done
}

# own_run PREFIX WORK: on exit, also on failure or a signal, the run's
# namespaces and its directory WORK are removed.
own_run() {
  # shellcheck disable=SC2064
  trap "remove_run '$1'; rm -rf '$2'" EXIT
  trap 'exit 130' INT TERM HUP
}
