#!/usr/bin/env bash
# scripts/release.sh cutting a release in a scratch clone of the checkout as
# it stands (tests/release/cut.sh): the tag, the CHANGELOG's heading and links, the archive and its checksum, made again
# byte for byte, the recipes holding both; the archive, built with no .git,
# says the plain version in its manual page and gives a known answer; a
# build of the clone at the tag says the plain version, one after it
# VERSION+1.gCOMMIT. Nothing leaves the clone.
#   check.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
release=99.1.0

"$source_dir/tests/release/cut.sh" "$source_dir" "$work/clone" $release >"$work/said" ||
  { status=$?; cat "$work/said"; exit $status; }
cd "$work/clone"
previous=$(git describe --tags --abbrev=0 "v$release^")
previous=${previous#v}
archive=$work/clone/build/dist/primesearch-$release.tar.gz
[[ -f $archive ]] || fail "no $archive"
sha256=$(cut -d' ' -f1 "$archive.sha256")
[[ $(sha256sum "$archive" | cut -d' ' -f1) == "$sha256" ]] || fail "the .sha256 does not match the archive"
[[ $(scripts/release.sh --archive v$release "$work/again" | cut -d' ' -f1) == "$sha256" ]] ||
  fail "the archive made again differs"
[[ $(git describe --exact-match HEAD~1) == "v$release" ]] || fail "v$release is not on the release commit"
[[ -z $(git status --porcelain --untracked-files=no) ]] || fail "release.sh left changes: $(git status --short)"
repository=$(sed -n 's/^repository-code: "\(.*\)"$/\1/p' CITATION.cff)
today=$(sed -n 's/^date-released: "\(.*\)"$/\1/p' CITATION.cff)
[[ $today =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "CITATION.cff's date-released is '$today'"
for line in "## [$release] - $today" "[Unreleased]: $repository/compare/v$release...HEAD" \
            "[$release]: $repository/compare/v$previous...v$release"; do
  grep -qxF "$line" CHANGELOG.md || fail "CHANGELOG.md lacks '$line'"
done
grep -qxF "version: \"$release\"" CITATION.cff || fail "CITATION.cff is not at $release"
grep -qF "version(\"$release\", sha256=\"$sha256\")" packaging/spack/packages/primesearch/package.py ||
  fail "the Spack package has not $release at $sha256"
grep -qxF "checksums = ['$sha256']" "packaging/easybuild/primesearch-$release-foss-2023a.eb" ||
  fail "no easyconfig of $release at $sha256"

# The archive alone, as a packager unpacks it.
mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
tree=$work/unpacked/primesearch-$release
[[ ! -e $tree/.git ]] || fail "the archive holds .git"
read -r _ size count prime < <(awk '$1 == 7 && $2 == 512' tests/known-answers.txt)
build() {  # build SOURCE BUILD: the tool alone; the version it says in its manual page
  cmake -S "$1" -B "$2" -DPRIMESEARCH_TESTS=OFF >"$2.log" 2>&1 && cmake --build "$2" -j 2 >>"$2.log" 2>&1 ||
    { tail -n 20 "$2.log"; fail "building $1"; }
  sed -n 's/^\.TH PRIMESEARCH 1 [^ ]* "primesearch \([^"]*\)".*/\1/p' "$2/doc/primesearch.1"
}
[[ $(build "$tree" "$work/from-archive") == "$release" ]] || fail "the archive's build is not $release"
out=$("$work/from-archive/primesearch" method=simple size=$size seed=7 output="$work/prime")
[[ $out == "processed $count numbers in "* && $(cat "$work/prime") == "$prime" ]] ||
  fail "the archive's build gave '$out', not the known answer"
after=$(build "$work/clone" "$work/after")
[[ $after == "$release+1.g$(git rev-parse --short=7 HEAD)" ]] || fail "a build after the tag says $after"
git checkout -q "v$release"
# The same tree reconfigured, as a developer's would be.
[[ $(build "$work/clone" "$work/after") == "$release" ]] || fail "a build at the tag is not $release"
echo "ok: release $release cut in a clone: tag, links, archive $sha256 made twice alike, recipes, builds"
