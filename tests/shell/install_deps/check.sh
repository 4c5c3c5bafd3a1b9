#!/usr/bin/env bash
# scripts/install-deps.sh on a machine where another architecture's copy of
# a package sits beside the native one, run by a user who is not root and has
# no sudo: dpkg-query and id are fakes on a PATH that holds nothing else of
# the system, so no apt-get can run. With every native copy installed the
# script prints nothing and succeeds; with only the arm64 copy of one, it
# names that one as missing.
#   check.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in grep sort; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
echo 1000
FAKE
cat >"$work/bin/dpkg" <<'FAKE'
#!/bin/sh
[ "$1" = --print-architecture ] && echo amd64
FAKE
# Every package is installed for amd64 and arm64, but for the one named in
# $ONLY_ARM64, of which only the arm64 copy is.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
for name; do :; done
[ "$name" = "$ONLY_ARM64" ] || echo "amd64 ii "
echo "arm64 ii "
FAKE
# Only the fakes: chmod follows the links to grep and sort, the system's own.
chmod +x "$work/bin/id" "$work/bin/dpkg" "$work/bin/dpkg-query"

failed=0
# only_arm64 status expected-stderr
while read -r only status expected; do
  set +e
  err=$(ONLY_ARM64=$only PATH=$work/bin "$BASH" "$script" test 2>&1 >"$work/out")
  got=$?
  set -e
  if [[ $got != "$status" || $err != "${expected//_/ }" || -s $work/out ]]; then
    echo "install-deps.sh with arm64 copies, ${only:-none} missing natively: status $got," \
         "stderr '$err', stdout '$(cat "$work/out")'; expected status $status, stderr '${expected//_/ }'" >&2
    failed=1
  fi
done <<'CASES'
- 0
libgmp-dev 1 install-deps.sh:_need_root_or_sudo_to_install:_libgmp-dev
CASES
exit $failed
