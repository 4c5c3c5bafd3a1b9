#!/usr/bin/env bash
# The modulefile under Lmod and under Environment Modules, as unpacked into
# build/modules by `install-deps.sh site`: a build tree installed into a
# scratch prefix, `module use` of its modulefiles, then `module load
# primesearch` must put the program first on PATH and its manual page on
# MANPATH (keeping man's own pages where MANPATH was unset), the program must
# give a known answer, and `module unload` must leave PATH and MANPATH as they
# were, set or unset. Each tool's `module` is the function
# its init script defines: eval of what the tool's command prints for bash.
#   modulefile.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
tools=$source_dir/build/modules
lmod=$tools/lmod/usr/share/lmod/lmod/libexec/lmod
modulecmd=$tools/environment-modules/usr/lib/x86_64-linux-gnu/modulecmd.tcl
for tool in "$lmod" "$modulecmd"; do
  [[ -f $tool ]] || { echo "skipped: no $tool (scripts/install-deps.sh site)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
read -r seed size count prime < <(awk '$1 == 7 && $2 == 512' "$source_dir/tests/known-answers.txt")

failed=0
for tool in lmod environment-modules lmod:MANPATH environment-modules:MANPATH; do
  manpath=()
  [[ $tool != *:MANPATH ]] || manpath=(MANPATH=/usr/share/man)
  case $tool in
    lmod*) command=(lua5.3 "$lmod" bash) ;;
    environment-modules*) command=(tclsh "$modulecmd" bash) ;;
  esac
  # A login's bare environment, with nothing of either tool in it.
  if ! out=$(env -i "${manpath[@]}" HOME="$work" PATH=/usr/bin:/bin PREFIX="$work/prefix" SEED=$seed SIZE=$size \
             bash -c '
    set -euo pipefail
    module() { eval "$("$@")"; }
    tool=("$@")
    m() { module "${tool[@]}" "$@"; }
    before_path=$PATH before_manpath=${MANPATH-unset}
    m use "$PREFIX/share/modulefiles"
    m load primesearch
    [[ $(command -v primesearch) == "$PREFIX/bin/primesearch" ]] ||
      { echo "loaded, primesearch is $(command -v primesearch || echo absent)"; exit 1; }
    [[ ${MANPATH%%:*} == "$PREFIX/share/man" && -f $PREFIX/share/man/man1/primesearch.1 ]] ||
      { echo "loaded, MANPATH is ${MANPATH-unset}"; exit 1; }
    [[ $before_manpath != unset || :$MANPATH: == *::* ]] ||
      { echo "loaded, MANPATH $MANPATH hides the pages man finds without it"; exit 1; }
    primesearch method=simple size=$SIZE seed=$SEED output="$HOME/prime"
    m unload primesearch
    [[ $PATH == "$before_path" && ${MANPATH-unset} == "$before_manpath" ]] ||
      { echo "unloaded, PATH is $PATH and MANPATH ${MANPATH-unset}"; exit 1; }
    ! command -v primesearch >/dev/null || { echo "unloaded, primesearch is still on PATH"; exit 1; }
  ' bash "${command[@]}" 2>&1); then
    echo "FAILED: ${tool%%:*}, ${manpath[*]:-MANPATH unset}: $out"; failed=1; continue
  fi
  if [[ $out != "processed $count numbers in "* || $(cat "$work/prime") != "$prime" ]]; then
    echo "FAILED: ${tool%%:*}, ${manpath[*]:-MANPATH unset}: loaded, primesearch gave '$out', not the known answer"; failed=1; continue
  fi
  rm -f "$work/prime"
  echo "ok: ${tool%%:*}, ${manpath[*]:-MANPATH unset}: module load puts primesearch and its page on PATH and MANPATH, unload takes them off"
done
exit $failed
