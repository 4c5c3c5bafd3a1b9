#!/usr/bin/env bash
# A release cut by scripts/release.sh in a scratch clone of the checkout as
# it stands: the clone gets the checkout's tracked and new files in a commit
# of its own, and the tag of the checkout's version where the checkout has
# none, so that the links have a release to start from. Nothing is pushed;
# the archive is CLONE_DIR/build/dist/primesearch-RELEASE.tar.gz. Exits 77
# where SOURCE_DIR is no git checkout (an unpacked archive).
#   cut.sh SOURCE_DIR CLONE_DIR RELEASE
set -euo pipefail
source_dir=$1 clone=$2 release=$3
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $source_dir is no git checkout"; exit 77; }
export GIT_AUTHOR_NAME=release-check GIT_AUTHOR_EMAIL=release-check@example.org
export GIT_COMMITTER_NAME=release-check GIT_COMMITTER_EMAIL=release-check@example.org
git clone -q "$source_dir" "$clone"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
   tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$clone" -xf -
cd "$clone"
git -C "$source_dir" ls-files -z --deleted | xargs -0r rm -f --
git add -A
git commit -q --allow-empty -m "the checkout"
previous=$(sed -n 's/^project(primesearch VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
git rev-parse -q --verify "refs/tags/v$previous" >/dev/null || git tag "v$previous" HEAD
scripts/release.sh "$release"
