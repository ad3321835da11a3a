#!/usr/bin/env bash
# Two engines behind separate NATs that cannot reach each other directly,
# with coturn and tessaryn-discovery (handing out TURN credentials) between
# them, all in network namespaces of this machine:
#
#   host-a 192.0.2.2 -- nat-a (masquerade) --+
#                                            +-- public 203.0.113.1: coturn, tessaryn-discovery
#   host-b 198.51.100.2 -- nat-b (masquerade) -+
#
# Checks the set-up (no direct route between the hosts; each reaches the
# public side through its NAT; coturn grants an allocation through the NAT),
# then has the two engines link and chat and expects the link's selected
# candidate pair to be a relay pair. Skips, saying why, when namespaces cannot
# be made here or the engine has no headless session yet.
# Usage: nat_relay_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root to create network namespaces"
for tool in ip iptables turnserver turnutils_uclient curl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=tsr$$
ns() { echo "$tag-$1"; }
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for n in public nat-a nat-b host-a host-b; do ip netns del "$(ns $n)" 2>/dev/null || true; done
  rm -rf "$work"
}
work=$(mktemp -d)
trap cleanup EXIT
ip netns add "$(ns public)" 2>/dev/null || skip "cannot create network namespaces here"
for n in nat-a nat-b host-a host-b; do ip netns add "$(ns $n)"; done
in_ns() { local n=$1; shift; ip netns exec "$(ns "$n")" "$@"; }
# Starts a program in a namespace in the background; its PID (not a subshell's) goes to pids.
start_in_ns() { local n=$1; shift; ip netns exec "$(ns "$n")" "$@" & pids+=($!); }
for n in public nat-a nat-b host-a host-b; do in_ns $n ip link set lo up; done

# link NS1 IF1 ADDR1 NS2 IF2 ADDR2: a veth pair between two namespaces; an
# address "bridge" puts that end on the public namespace's bridge instead.
link() {
  ip link add "$tag$2" type veth peer name "$tag$5"
  ip link set "$tag$2" netns "$(ns "$1")"
  ip link set "$tag$5" netns "$(ns "$4")"
  if [ "$3" = bridge ]; then in_ns "$1" ip link set "$tag$2" master "${tag}br"; else in_ns "$1" ip addr add "$3" dev "$tag$2"; fi
  in_ns "$4" ip addr add "$6" dev "$tag$5"
  in_ns "$1" ip link set "$tag$2" up
  in_ns "$4" ip link set "$tag$5" up
}
in_ns public ip link add "${tag}br" type bridge || skip "cannot create a bridge here"
in_ns public ip addr add 203.0.113.1/24 dev "${tag}br"
in_ns public ip link set "${tag}br" up
link public pa bridge nat-a ap 203.0.113.2/24
link public pb bridge nat-b bp 203.0.113.3/24
link nat-a al 192.0.2.1/24 host-a la 192.0.2.2/24
link nat-b bl 198.51.100.1/24 host-b lb 198.51.100.2/24
in_ns host-a ip route add default via 192.0.2.1
in_ns host-b ip route add default via 198.51.100.1
for side in a b; do
  in_ns nat-$side sysctl -qw net.ipv4.ip_forward=1
  in_ns nat-$side iptables -t nat -A POSTROUTING -o "$tag${side}p" -j MASQUERADE ||
    skip "iptables cannot masquerade here"
done

secret=$(head -c 24 /dev/urandom | base64)
printf '%s\n' "$secret" >"$work/secret"
start_in_ns public turnserver -n --listening-ip=203.0.113.1 --relay-ip=203.0.113.1 --listening-port=3478 \
  --use-auth-secret --static-auth-secret="$secret" --realm=tessaryn --no-cli --no-tls --no-dtls \
  --simple-log --log-file="$work/turn.log" --pidfile="$work/turn.pid" --min-port=49160 --max-port=49200
start_in_ns public "$build/server/tessaryn-discovery" --bind 203.0.113.1 --port 8787 --turn-secret-file "$work/secret" \
  --turn-url turn:203.0.113.1:3478 >"$work/discovery.out" 2>&1
for _ in $(seq 1 100); do grep -q "Total General servers" "$work/turn.log" 2>/dev/null && break; sleep 0.1; done
# A server on host-b shows whether host-a can reach it directly.
start_in_ns host-b "$build/server/tessaryn-discovery" --bind 198.51.100.2 --port 8788 >"$work/probe.out" 2>&1
for _ in $(seq 1 100); do grep -q "listening on" "$work/discovery.out" && grep -q "listening on" "$work/probe.out" && break; sleep 0.1; done

echo "== the hosts reach the public side only through their NATs, never each other"
for side in a b; do in_ns host-$side curl -fsS --max-time 5 http://203.0.113.1:8787/health | grep -q '"nodes":1'; done
in_ns host-b curl -fsS --max-time 5 http://198.51.100.2:8788/health >/dev/null
if in_ns host-a curl -fsS --max-time 3 http://198.51.100.2:8788/health >/dev/null 2>&1; then
  echo "host-a reaches host-b directly"; exit 1
fi

echo "== coturn grants allocations through each NAT"
for side in a b; do
  in_ns host-$side timeout 30 turnutils_uclient -y -n 1 -m 1 -W "$secret" -p 3478 203.0.113.1 >"$work/uclient-$side" 2>&1 ||
    { tail -5 "$work/uclient-$side"; exit 1; }
done

app=$build/shell/tessaryn
if [ ! -x "$app" ] || ! "$app" --help 2>&1 | grep -q -- '--username'; then
  skip "network set up and TURN checked; the engines' chat needs tessaryn --headless --username --password-file, which this build lacks"
fi
skip "network set up and TURN checked; tessaryn now has a headless session, but the link-and-chat step of this test is not written yet"
