#!/usr/bin/env bash
# The quick start of README.md, its every block as printed (the build, the
# ~/.local install and its manual page, the Debian package built and
# installed), run in a fresh minimal Debian 12 root from
# scripts/debootstrap-root.sh: once as root, in a root without sudo, and once
# as a user made as Debian makes one, with sudo installed and granted as an
# administrator would. A step that needs a package nothing installs fails
# here, however complete this machine is. Each run has its own root, in
# private mount and PID namespaces (unshare), so its mounts and processes end
# with it; the two run at once, and the packages apt downloads for each are
# kept in build/fresh-root/archives-VARIANT for the next run. Needs root.
# Ends with one line and the seconds of each.
#   check-fresh-root.sh [root|user]...   (both by default)
#   check-fresh-root.sh --all [root|user]...   every command of README.md,
#     doc/*.md and the manual page that scripts/check-readme.sh runs, and
#     those marked fresh, in place of the quick start (some minutes more)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/fresh-root
fail() { echo "check-fresh-root: $*" >&2; exit 1; }

# Inside the namespaces: check-fresh-root.sh --inside DIR VARIANT
if [[ ${1:-} == --inside ]]; then
  dir=$2 variant=$3
  mount -t proc proc "$dir/proc"
  mount --rbind /sys "$dir/sys"
  mount --rbind /dev "$dir/dev"
  mount --bind "$work/archives-$variant" "$dir/var/cache/apt/archives"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  in_root() { chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
  if [[ $variant == root ]]; then
    home=/root
  else
    home=/home/user
    in_root sh -ec 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >/dev/null
      useradd -m -s /bin/bash user
      echo "user ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/user'
  fi
  # The checkout as its files, without git: what a source archive holds.
  mkdir "$dir$home/primesearch"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null -T - -cf - | tar -C "$dir$home/primesearch" -xf -
  in_root chown -R --reference="$home" "$home/primesearch"
  cp "$work/session.sh" "$dir/tmp/session.sh"
  cat >"$dir/tmp/readme.sh" <<'SESSION'
set -euo pipefail
cd ~/primesearch
trap 'echo "$doc_at: a command of this block failed (status $?)" >&2' ERR
source /tmp/session.sh
SESSION
  if [[ $variant == root ]]; then
    in_root HOME=/root bash -l -c 'bash /tmp/readme.sh'
  else
    in_root runuser -l user -c 'bash /tmp/readme.sh'
    # A login shell after both installs runs the ~/.local copy, as README.md says.
    found=$(in_root runuser -l user -c 'command -v primesearch')
    [[ $found == /home/user/.local/bin/primesearch ]] ||
      { echo "a login shell runs $found, not ~/.local/bin/primesearch" >&2; exit 1; }
  fi
  exit 0
fi

[[ $(id -u) -eq 0 ]] || fail "needs root (a chroot)"
section="Quick start"
what="the quick start of README.md"
[[ ${1:-} != --all ]] || { section=all what="the commands of README.md, doc/ and the manual page"; shift; }
variants=("$@")
((${#variants[@]} > 0)) || variants=(root user)
mkdir -p "$work"
"$root/scripts/debootstrap-root.sh" >/dev/null
"$root/scripts/check-readme.sh" --session "$section" >"$work/session.sh"
run() {
  local variant=$1 dir=$work/root-$1 start=$SECONDS
  rm -rf --one-file-system "$dir"
  mkdir -p "$work/archives-$variant"
  "$root/scripts/debootstrap-root.sh" "$dir" >/dev/null
  unshare --mount --pid --fork "$BASH" "$0" --inside "$dir" "$variant" >"$work/$variant.log" 2>&1 || return
  echo "$((SECONDS - start))" >"$work/$variant.seconds"
  rm -rf --one-file-system "$dir"
}
pids=()
for variant in "${variants[@]}"; do
  [[ $variant == root || $variant == user ]] || fail "unknown variant $variant"
  rm -f "$work/$variant.seconds"
  run "$variant" &
  pids+=($!)
done
figures=()
failed=""
for i in "${!variants[@]}"; do
  variant=${variants[i]} who=${variants[i]/user/a user with sudo}
  if wait "${pids[i]}"; then
    figures+=("as $who $(cat "$work/$variant.seconds") s")
  else
    tail -n 30 "$work/$variant.log" >&2
    failed+="${failed:+; }as $who (log: $work/$variant.log)"
  fi
done
[[ -z $failed ]] || fail "$what failed in a fresh Debian 12 root $failed"
echo "check-fresh-root: $what as printed in a fresh Debian 12 root: $(IFS=,; echo "${figures[*]}" | sed 's/,/, /g')"
