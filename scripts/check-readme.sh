#!/usr/bin/env bash
# Runs the commands of README.md exactly as printed, so that the README
# cannot drift from the tool. The convention for README.md:
#   - every block fenced ```sh runs, in order, in one bash session started
#     at the repository root, with `set -euo pipefail`; so each block must
#     run on one machine as root, in seconds (small sizes);
#   - a block that needs several hosts, a cluster or a long time is fenced
#     ```text (or ```console) and is not run.
# HOME is a fresh temporary directory for the session, so `~/.local` and the
# like land there. Files the blocks leave in the checkout that git does not
# ignore are removed afterwards, and the check fails if a tracked file
# changed. On success it prints one line: the blocks and commands run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readme="$root/README.md"
cd "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# The session: each block after a marker naming its line in README.md.
awk -v q='```' '
  $0 == q "sh" { inside = 1; blocks++; print "readme_line=" NR + 1; next }
  inside && $0 == q { inside = 0; next }
  inside { print; if ($0 !~ /^[[:space:]]*(#.*)?$/) commands++ }
  END { printf "readme_summary=\"%d blocks, %d commands\"\n", blocks, commands > "/dev/stderr" }
' "$readme" >"$work/session.sh" 2>"$work/summary"
source "$work/summary"

untracked() { git -C "$root" ls-files --others --exclude-standard | sort; }
untracked >"$work/untracked.before"
git -C "$root" status --porcelain --untracked-files=no >"$work/status.before"

status=0
HOME="$work/home" bash -c 'set -euo pipefail
  trap '\''echo "README.md line $readme_line: a command of this block failed (status $?)" >&2'\'' ERR
  source "$1"' check-readme "$work/session.sh" >"$work/log" 2>&1 || status=$?

untracked | comm -13 "$work/untracked.before" - | while IFS= read -r file; do
  rm -f -- "$root/$file"
done
if ((status != 0)); then
  tail -n 30 "$work/log" >&2
  echo "check-readme: the commands of README.md failed" >&2
  exit 1
fi
git -C "$root" status --porcelain --untracked-files=no >"$work/status.after"
if ! cmp -s "$work/status.before" "$work/status.after"; then
  echo "check-readme: the commands of README.md changed tracked files:" >&2
  diff "$work/status.before" "$work/status.after" >&2 || true
  exit 1
fi
echo "check-readme: $readme_summary of README.md ran, errors 0"
