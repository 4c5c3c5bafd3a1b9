#!/usr/bin/env bash
# Runs the commands of README.md and doc/*.md exactly as printed, so that the
# documents cannot drift from the tool. The convention for their fenced
# blocks:
#   - ```sh: a script; every block runs, in order, in one bash session
#     started at the repository root, with `set -euo pipefail`; so each must
#     run on one machine as root, in seconds to a few minutes;
#   - ```console: a transcript; each line that starts with "$ " runs, the
#     other lines are the output it shows and are not compared;
#   - ```sh WORD or ```console WORD: commands that need what WORD names and
#     are not run here: ci (what .ci/run runs itself), hosts (several hosts),
#     cluster (a Slurm cluster), bench (a benchmark run of many minutes),
#     fresh (changes the system: run only in a fresh root, below);
#   - ```text: no commands (a synopsis, a formula, output); a line starting
#     with "$ " there fails the check.
# The manual page's EXAMPLES run too, each command (the .B line after .TP)
# unless its text says "this needs". The documents run in that order:
# README.md, doc/*.md, then doc/primesearch.1. HOME is a
# fresh temporary directory for the session, so `~/.local` and the like land
# there. Files the blocks leave in the checkout that git does not ignore are
# removed afterwards, and the check fails if a tracked file changed. On
# success it prints one line: the blocks and commands run and those marked.
#   check-readme.sh --session SECTION   prints, and runs nothing, the session
#     of one section of README.md (its ## heading's text), or with SECTION
#     all of every document, with the blocks marked fresh and without the
#     others marked: what scripts/check-fresh-root.sh runs in a fresh root
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
documents=(README.md doc/*.md doc/primesearch.1)
section=""
if [[ ${1:-} == --session ]]; then
  section=$2
  [[ $section == all ]] || documents=(README.md)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# The session: each command after a marker naming its document and line.
awk -v q='```' -v section="$section" '
  FNR == 1 { inside = ""; flush_example(); examples = 0 }
  !inside && /^## / { heading = substr($0, 4) }
  function marker(line) { printf "doc_at=\"%s line %d\"\n", FILENAME, line }
  function flush_example() {
    if (example == "") return
    if (example_text ~ /this needs/) marked["hosts"]++
    else { blocks++; commands++; printf "doc_at=\"%s line %d\"\n%s\n", example_file, example_line, example }
    example = ""
  }
  FILENAME ~ /\.1$/ {
    if (/^\.SH /) { flush_example(); examples = ($0 == ".SH EXAMPLES") }
    else if (examples && /^\.TP/) { flush_example(); take = 1 }
    else if (examples && take && /^\.B /) {
      example = substr($0, 4); gsub(/\\-/, "-", example)
      example_file = FILENAME; example_line = FNR; example_text = ""; take = 0
    } else if (examples) example_text = example_text " " $0
    next
  }
  !inside && index($0, q) == 1 {
    split(substr($0, 4), info, " ")
    kind = info[1]; word = info[2]
    if (kind != "sh" && kind != "console") { inside = "skip"; block_kind = kind; next }
    if (section != "" && ((section != "all" && heading != section) || (word != "" && word != "fresh"))) {
      inside = "skip"; block_kind = kind; next
    }
    if (word != "" && section == "") { inside = "skip"; block_kind = kind; marked[word]++; next }
    inside = kind; block_kind = kind; blocks++
    if (kind == "sh") marker(FNR + 1)
    next
  }
  inside && $0 == q { inside = ""; next }
  inside == "skip" {
    if (block_kind == "text" && $0 ~ /^\$ /) {
      printf "%s line %d: a command in a text block; fence it sh or console\n", FILENAME, FNR > "/dev/stderr"
      bad++
    }
    next
  }
  inside == "sh" { print; if ($0 !~ /^[[:space:]]*(#.*)?$/) commands++; next }
  inside == "console" && /^\$ / { marker(FNR); print substr($0, 3); commands++; next }
  END {
    flush_example()
    list = ""
    for (w in marked) list = list (list == "" ? "" : ", ") w " " marked[w]
    printf "summary=\"%d blocks, %d commands of README.md, doc/*.md and the manual page ran; marked not to run here: %s\"\n",
      blocks, commands, (list == "" ? "none" : list) > "/dev/stderr"
    if (bad) exit 1
  }
' "${documents[@]}" >"$work/session.sh" 2>"$work/summary" || {
  grep -v '^summary=' "$work/summary" >&2
  echo "check-readme: commands outside sh and console blocks" >&2
  exit 1
}
source "$work/summary"
if [[ -n $section ]]; then
  grep -q '^doc_at=' "$work/session.sh" || { echo "check-readme: no section $section" >&2; exit 1; }
  cat "$work/session.sh"
  exit 0
fi

untracked() { git -C "$root" ls-files --others --exclude-standard | sort; }
untracked >"$work/untracked.before"
git -C "$root" status --porcelain --untracked-files=no >"$work/status.before"

status=0
HOME="$work/home" bash -c 'set -euo pipefail
  trap '\''echo "$doc_at: a command of this block failed (status $?)" >&2'\'' ERR
  source "$1"' check-readme "$work/session.sh" >"$work/log" 2>&1 || status=$?

untracked | comm -13 "$work/untracked.before" - | while IFS= read -r file; do
  rm -f -- "$root/$file"
done
if ((status != 0)); then
  tail -n 30 "$work/log" >&2
  echo "check-readme: the commands of the documents failed" >&2
  exit 1
fi
git -C "$root" status --porcelain --untracked-files=no >"$work/status.after"
if ! cmp -s "$work/status.before" "$work/status.after"; then
  echo "check-readme: the commands of the documents changed tracked files:" >&2
  diff "$work/status.before" "$work/status.after" >&2 || true
  exit 1
fi
echo "check-readme: $summary, errors 0"
