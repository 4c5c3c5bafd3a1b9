#!/usr/bin/env bash
# scripts/test.sh as a user without root (nobody), in a copy of the checkout
# that the user owns: a test that needs root, or that writes where only root
# may, fails or says it is skipped here, which a run by root cannot show.
# Run by root; the copy, in a scratch directory, goes when it ends. It needs
# what scripts/test.sh installs (a user cannot), so it runs after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "test-as-user: run it as root, to become another user" >&2; exit 1; }
"$root/scripts/install-deps.sh" test
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/primesearch" "$scratch/home"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - -cf - | tar -C "$scratch/primesearch" -xf -
chown -R nobody:nogroup "$scratch"
chmod 755 "$scratch"
setpriv --reuid=nobody --regid=nogroup --init-groups \
  env -i HOME="$scratch/home" PATH="$PATH" "$scratch/primesearch/scripts/test.sh"
