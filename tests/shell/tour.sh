#!/usr/bin/env bash
# The tour of doc/contributing.md against the tree: every source file (.cpp,
# .h, .py, .sh, .cmake under the source folders) has a line in it, and every
# file it names exists. A name is a backticked path at the start of a list
# item, "- `NAME`, `NAME`: what it does", relative to the folder of the
# heading above it, "### `FOLDER/`...". Fails listing every file of each kind.
#   tour.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: tour.sh SOURCE_DIR}
doc=doc/contributing.md
folders=(driver prime search tests bench scripts cmake fuzz)

named=$(awk '
  /^## / { in_tour = ($0 == "## A tour of the source"); next }
  !in_tour { next }
  /^### `/ { split($0, heading, "`"); folder = heading[2]; next }
  /^- `/ {
    line = substr($0, 3)
    while (match(line, /^`[^`]+`/)) {
      print folder substr(line, 2, RLENGTH - 2)
      line = substr(line, RLENGTH + 1)
      if (substr(line, 1, 2) != ", ") break
      line = substr(line, 3)
    }
  }' "$root/$doc" | sort -u)
[[ -n $named ]] || { echo "tour.sh: no tour found in $doc (a section '## A tour of the source')" >&2; exit 1; }
sources=$(cd "$root" && find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.py' \
  -o -name '*.sh' -o -name '*.cmake' \) | sort)

missing=$(comm -23 <(printf '%s\n' "$sources") <(printf '%s\n' "$named") | sed '/^$/d')
gone=$(while read -r path; do [[ -e $root/$path ]] || echo "$path"; done <<<"$named")
failed=0
if [[ -n $missing ]]; then
  echo "tour.sh: these source files have no line in the tour of $doc (add one under its folder):" >&2
  sed 's/^/  /' <<<"$missing" >&2
  failed=1
fi
if [[ -n $gone ]]; then
  echo "tour.sh: the tour of $doc names files that do not exist:" >&2
  sed 's/^/  /' <<<"$gone" >&2
  failed=1
fi
((failed == 0)) && echo "tour.sh: $(wc -l <<<"$sources") source files, each in the tour"
exit $failed
