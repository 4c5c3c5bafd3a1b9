# Test hosts made on this machine from network namespaces, sourced by the
# scripts that run jobs across hosts (netns-runs.sh removes them). Host
# number N of a run is the namespace PREFIX-HOST with its own eth0 at
# NET.N, on one bridge (br0) in a namespace of its own, PREFIX-sw. Both ends
# of every link are made inside the namespaces, so nothing appears on this
# machine's own network. Every host knows the others' link addresses (no ARP
# round trip through a delayed link), looks names up among these hosts only
# (/etc/netns), and has no IPv6, not even a link-local address to announce.

host_mac() { printf '02:00:00:00:41:%02x' "$1"; }

# make_hosts PREFIX NET HOST...: the hosts, at NET.1, NET.2, ... in order.
# Where this machine cannot make them, prints what it lacks and returns 1.
make_hosts() {
  local prefix=$1 net=$2; shift 2
  local hosts=("$@") i j ns
  ip netns add "$prefix-sw" 2>/dev/null || { echo "network namespaces"; return 1; }
  ip -n "$prefix-sw" link add br0 type bridge 2>/dev/null || { echo "a bridge"; return 1; }
  ip -n "$prefix-sw" link set br0 up
  for i in "${!hosts[@]}"; do
    ns=$prefix-${hosts[i]}
    ip netns add "$ns"
    mkdir -p "/etc/netns/$ns"
    {
      echo "127.0.0.1 localhost"
      for j in "${!hosts[@]}"; do echo "$net.$((j + 1)) ${hosts[j]}"; done
    } >"/etc/netns/$ns/hosts"
    echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
    ip netns exec "$ns" sh -c 'for f in /proc/sys/net/ipv6/conf/all/disable_ipv6 \
      /proc/sys/net/ipv6/conf/default/disable_ipv6; do [ -w "$f" ] && echo 1 >"$f"; done; true'
    ip -n "$ns" link add eth0 address "$(host_mac "$i")" type veth peer name "p$i" \
      netns "$prefix-sw" 2>/dev/null || { echo "veth pairs"; return 1; }
    ip -n "$ns" addr add "$net.$((i + 1))/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
    ip -n "$prefix-sw" link set "p$i" master br0
    ip -n "$prefix-sw" link set "p$i" up
  done
  for i in "${!hosts[@]}"; do
    for j in "${!hosts[@]}"; do
      ((i == j)) || ip -n "$prefix-${hosts[i]}" neigh replace "$net.$((j + 1))" \
        lladdr "$(host_mac "$j")" dev eth0 nud permanent
    done
  done
}

# write_agent FILE PREFIX: the stand-in for ssh. "FILE HOST COMMAND..." runs
# COMMAND in HOST's namespace under HOST's own hostname, through a shell as
# ssh would.
write_agent() {
  cat >"$1" <<AGENT
#!/bin/sh
host=\$1; shift
exec ip netns exec "$2-\$host" unshare --uts /bin/sh -c "hostname \$host && \$*"
AGENT
  chmod 755 "$1"
}
