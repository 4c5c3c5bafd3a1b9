# What the scripts that run the tool as jobs hold its output to, sourced by
# mpi-netns-test.sh and slurm-cluster.sh: the tool's report line, and one
# named check at a time, whose failure the script's exit status carries.

# The report line: count, seconds and rate (inf when the clock read 0 ms).
report='^processed [1-9][0-9]* numbers in [0-9.e+-]+ seconds \(([0-9.e+-]+|inf) n/s\)$'

failed=0
# check NAME CONDITION: prints "ok: NAME", or "SCRIPT: FAILED: NAME" and sets failed=1.
check() {
  if eval "$2"; then echo "ok: $1"; else echo "$(basename "$0" .sh): FAILED: $1" >&2; failed=1; fi
}

# job_failed WHAT FILE...: a job that did not finish counts as a failure;
# prints which, then what it wrote (FILE...), and returns 1.
job_failed() {
  echo "$(basename "$0" .sh): job failed: $1" >&2
  shift
  cat "$@" >&2 2>/dev/null || true
  failed=1
  return 1
}
