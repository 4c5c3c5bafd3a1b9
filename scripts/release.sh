#!/usr/bin/env bash
# Cuts a release of the repository it is run in, and pushes nothing:
#   release.sh X.Y.Z          sets version X.Y.Z in CMakeLists.txt, CITATION.cff
#                             and CHANGELOG.md (Unreleased becomes [X.Y.Z] with
#                             today's date, under a new empty Unreleased, and
#                             every version heading gets its link), commits,
#                             tags vX.Y.Z, makes the source archive and its
#                             checksum, and writes them into packaging/'s
#                             recipes in a second commit
#   release.sh --archive TAG [DIR]  the source archive of TAG again, the same
#                             bytes, into DIR (build/dist); prints its sha256 line
#   release.sh --recipes TAG  that archive, and its version and checksum written
#                             into packaging/'s recipes (not committed)
#   release.sh --links        only the CHANGELOG's link definitions, anew
# The archive is build/dist/primesearch-X.Y.Z.tar.gz, with a .sha256 beside it
# in sha256sum's form: git archive of the tag (its tree's sorted order, every
# mtime the commit's time, owner root) through gzip -n (no name or time in
# the header), so that the same tag always gives the same checksum. The
# repository's address, for the links and the archive's URL, is
# CITATION.cff's repository-code.
set -euo pipefail
root=$(git rev-parse --show-toplevel)
cd "$root"
fail() { echo "release: $*" >&2; exit 1; }
repository=$(sed -n 's/^repository-code: "\(.*\)"$/\1/p' CITATION.cff)
[[ -n $repository ]] || fail "CITATION.cff has no repository-code"

# The archive of a tag into a directory (build/dist by default); prints its path.
archive() {
  local tag=$1 version=${1#v} dir=${2:-$root/build/dist}
  git rev-parse -q --verify "refs/tags/$tag" >/dev/null || fail "no tag $tag"
  mkdir -p "$dir"
  local name=primesearch-$version.tar.gz
  git archive --format=tar --prefix="primesearch-$version/" "$tag" | gzip -9n >"$dir/$name.part"
  mv "$dir/$name.part" "$dir/$name"
  (cd "$dir" && sha256sum "$name" >"$name.sha256")
  echo "$dir/$name"
}

# The Spack package gains the version (newest first, after main) and points
# its url at it; the newest easyconfig is copied to the version's name.
recipes() {
  local version=$1 sha256=$2 url=$repository/releases/download/v$1/primesearch-$1.tar.gz
  local spack=packaging/spack/packages/primesearch/package.py
  grep -q "^    version(\"$version\"" "$spack" ||
    sed -i "/^    version(\"main\"/a\\    version(\"$version\", sha256=\"$sha256\")" "$spack"
  sed -i -e "s|^    version(\"$version\", sha256=\"[0-9a-f]*\")|    version(\"$version\", sha256=\"$sha256\")|" \
         -e "s|^    url = \".*\"|    url = \"$url\"|" "$spack"
  local newest easyconfig=packaging/easybuild/primesearch-$version-foss-2023a.eb
  newest=$(ls packaging/easybuild/primesearch-*-foss-2023a.eb | sort -V | tail -n 1)
  [[ $newest == "$easyconfig" ]] || cp "$newest" "$easyconfig"
  sed -i -e "s/^version = '.*'/version = '$version'/" -e "s/^checksums = \['[0-9a-f]*'\]/checksums = ['$sha256']/" \
    "$easyconfig"
}

# The link definitions at the end of CHANGELOG.md, one per version heading:
# Unreleased against the newest tag, each version against the one before,
# the first version its tag.
links() {
  local versions
  versions=$(sed -n 's/^## \[\([0-9][^]]*\)\] - .*/\1/p' CHANGELOG.md)
  {
    sed -E '/^\[(Unreleased|[0-9][^]]*)\]: /d' CHANGELOG.md | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
    echo
    local newer=HEAD
    grep -q '^## \[Unreleased\]' CHANGELOG.md && newer=Unreleased
    local older
    for older in $versions; do
      if [[ $newer == Unreleased ]]; then
        echo "[Unreleased]: $repository/compare/v$older...HEAD"
      elif [[ $newer != HEAD ]]; then
        echo "[$newer]: $repository/compare/v$older...v$newer"
      fi
      newer=$older
    done
    [[ -z $versions ]] || echo "[$newer]: $repository/releases/tag/v$newer"
  } >CHANGELOG.md.new
  mv CHANGELOG.md.new CHANGELOG.md
}

case ${1:-} in
  --archive) file=$(archive "${2:?usage: release.sh --archive TAG [DIR]}" "${3:-}")
             cat "$file.sha256"; exit ;;
  --recipes) file=$(archive "${2:?usage: release.sh --recipes TAG}")
             recipes "${2#v}" "$(cut -d' ' -f1 "$file.sha256")"; exit ;;
  --links) links; exit ;;
  [0-9]*.[0-9]*.[0-9]*) version=$1 ;;
  *) fail "usage: release.sh X.Y.Z | --archive TAG | --links" ;;
esac
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$version is not X.Y.Z"
tag=v$version
! git rev-parse -q --verify "refs/tags/$tag" >/dev/null || fail "tag $tag exists"
[[ -z $(git status --porcelain --untracked-files=no) ]] || fail "uncommitted changes; commit or stash them first"
grep -q '^## \[Unreleased\]' CHANGELOG.md || fail "CHANGELOG.md has no ## [Unreleased] section"
[[ -n $(sed -n '/^## \[Unreleased\]/,/^## \[/{/^- /p}' CHANGELOG.md) ]] ||
  fail "CHANGELOG.md's Unreleased section lists nothing to release"
today=$(date -u +%Y-%m-%d)

sed -i "s/^project(primesearch VERSION [0-9.]* /project(primesearch VERSION $version /" CMakeLists.txt
sed -i -e "s/^version: .*/version: \"$version\"/" -e "s/^date-released: .*/date-released: \"$today\"/" CITATION.cff
sed -i "s/^## \[Unreleased\]$/## [Unreleased]\n\n## [$version] - $today/" CHANGELOG.md
links
cmake -DSOURCE_DIR="$root" -DVERSION="$version" -P tests/release_version.cmake
git add CMakeLists.txt CITATION.cff CHANGELOG.md
git commit -q -m "primesearch $version"
git tag -a "$tag" -m "primesearch $version"

file=$(archive "$tag")
sha256=$(cut -d' ' -f1 "$file.sha256")
recipes "$version" "$sha256"
git add packaging
git commit -q -m "packaging: the recipes at primesearch $version"
echo "release: $tag tagged; $file"
echo "release: sha256 $sha256"
echo "release: nothing pushed; publish with: git push origin main $tag, and attach the archive to the release"
