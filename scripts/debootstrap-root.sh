#!/usr/bin/env bash
# A fresh minimal Debian 12 root (debootstrap --variant=minbase bookworm),
# from the mirror this machine's apt already uses, as a tarball cached under
# build/debootstrap: what a new machine or a container image starts from.
#   debootstrap-root.sh        makes the tarball if missing, prints its path
#   debootstrap-root.sh DIR    also unpacks a fresh copy of the root into DIR
# The root's apt lists the same Debian suites from the same mirror as this
# machine (bookworm, and bookworm-updates and -security where this machine
# has them), and holds no package lists: `apt-get update` comes first there,
# as on a machine just installed. Making it takes root and about a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/build/debootstrap
tarball=$cache/bookworm-minbase.tar
fail() { echo "debootstrap-root: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap and chroot)"

# "URI SUITE" of every enabled Debian bookworm entry of this machine's apt,
# one-line (.list) and deb822 (.sources) alike, main component only.
debian_entries() {
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  awk '$1 == "deb" { sub(/^deb +(\[[^]]*\] +)?/, ""); if ($2 ~ /^bookworm(-updates|-security)?$/ && / main( |$)/) print $1, $2 }' \
    "${files[@]}" 2>/dev/null || true
  awk 'function flush() {
         if (types ~ /(^| )deb( |$)/ && comps ~ /(^| )main( |$)/ && enabled != "no")
           for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
             if (suite[s] ~ /^bookworm(-updates|-security)?$/) print uri[u], suite[s]
         types = comps = enabled = ""; nu = ns = 0 }
       FNR == 1 { flush() }
       /^[[:space:]]*$/ { flush(); next }
       /^#/ { next }
       { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "") }
       key == "types" { types = $0 } key == "components" { comps = $0 }
       key == "enabled" { enabled = tolower($0) }
       key == "uris" { nu = split($0, uri, " ") } key == "suites" { ns = split($0, suite, " ") }
       END { flush() }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
}
entries=$(debian_entries | awk '!seen[$0]++')
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$entries")
[[ -n $mirror ]] || fail "this machine's apt lists no Debian bookworm mirror"
sources=$(awk '{ print "deb", $1, $2, "main" }' <<<"$entries")

if [[ ! -f $tarball || $(cat "$tarball.sources" 2>/dev/null) != "$sources" ]]; then
  "$root/scripts/install-deps.sh" fresh
  mkdir -p "$cache"
  making=$(mktemp -d "$cache/making.XXXXXX")
  trap 'rm -rf "$making"' EXIT
  debootstrap --variant=minbase bookworm "$making/root" "$mirror" >"$making/log" 2>&1 ||
    { tail -n 20 "$making/log" >&2; fail "debootstrap from $mirror failed"; }
  echo "$sources" >"$making/root/etc/apt/sources.list"
  rm -rf "$making/root/var/lib/apt/lists/"* "$making/root/var/cache/apt/archives/"*.deb
  tar -C "$making/root" --numeric-owner -cf "$making/root.tar" .
  mv "$making/root.tar" "$tarball"
  echo "$sources" >"$tarball.sources"
fi
if (($# > 0)); then
  mkdir -p "$1"
  [[ -z $(ls -A "$1") ]] || fail "$1 is not empty"
  tar -C "$1" --numeric-owner -xpf "$tarball"
fi
echo "$tarball"
