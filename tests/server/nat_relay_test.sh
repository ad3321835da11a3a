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
# then has two headless engines become contacts, link and chat (driven over
# their bridges by nat_chat.py) and shows that the link passed coturn's relay.
# Skips, saying why, when namespaces cannot be made here or the engine has no
# headless session.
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
# Like any host on the Internet, the public side has a default route, where
# private addresses just vanish (a gateway nobody answers for). Without it
# coturn's relay gets "network unreachable" when a peer checks a private
# candidate, and coturn ends that allocation.
in_ns public ip neigh add 203.0.113.254 lladdr 02:00:00:00:00:fe dev "${tag}br" nud permanent
in_ns public ip route add default via 203.0.113.254
link public pa bridge nat-a ap 203.0.113.2/24
link public pb bridge nat-b bp 203.0.113.3/24
link nat-a al 192.0.2.1/24 host-a la 192.0.2.2/24
link nat-b bl 198.51.100.1/24 host-b lb 198.51.100.2/24
in_ns host-a ip route add default via 192.0.2.1
in_ns host-b ip route add default via 198.51.100.1
# Two Linux NATs let a hole be punched between them; each drops what the
# other sends, so nothing but the relay joins the hosts.
for side in a b; do
  other=$([ $side = a ] && echo 203.0.113.3 || echo 203.0.113.2)
  in_ns nat-$side sysctl -qw net.ipv4.ip_forward=1
  in_ns nat-$side iptables -t nat -A POSTROUTING -o "$tag${side}p" -j MASQUERADE ||
    skip "iptables cannot masquerade here"
  in_ns nat-$side iptables -A FORWARD -s "$other" -j DROP
  in_ns nat-$side iptables -A FORWARD -d "$other" -j DROP
done

secret=$(head -c 24 /dev/urandom | base64)
printf '%s\n' "$secret" >"$work/secret"
start_in_ns public turnserver -n --listening-ip=203.0.113.1 --relay-ip=203.0.113.1 --listening-port=3478 \
  --use-auth-secret --static-auth-secret="$secret" --realm=tessaryn --no-cli --no-tls --no-dtls \
  -v --simple-log --log-file="$work/turn.log" --pidfile="$work/turn.pid" --min-port=49160 --max-port=49200 >"$work/turn.out" 2>&1
# Counts what reaches coturn's relay ports: only relayed traffic goes there.
in_ns public iptables -A INPUT -p udp --dport 49160:49200
start_in_ns public "$build/server/tessaryn-discovery" --bind 203.0.113.1 --port 8787 --turn-secret-file "$work/secret" \
  --turn-url turn:203.0.113.1:3478 >"$work/discovery.out" 2>&1
for _ in $(seq 1 100); do grep -q "Total General servers" "$work/turn.log" 2>/dev/null && break; sleep 0.1; done
# Servers on host-b and on nat-b's public address show whether host-a can reach them.
start_in_ns host-b "$build/server/tessaryn-discovery" --bind 198.51.100.2 --port 8788 >"$work/probe.out" 2>&1
start_in_ns nat-b "$build/server/tessaryn-discovery" --bind 203.0.113.3 --port 8788 >"$work/nat-probe.out" 2>&1
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/discovery.out" && grep -q "listening on" "$work/probe.out" &&
    grep -q "listening on" "$work/nat-probe.out" && break
  sleep 0.1
done

echo "== the hosts reach the public side only through their NATs, never each other"
for side in a b; do in_ns host-$side curl -fsS --max-time 5 http://203.0.113.1:8787/health | grep -q '"nodes":1'; done
in_ns host-b curl -fsS --max-time 5 http://198.51.100.2:8788/health >/dev/null
in_ns public curl -fsS --max-time 5 http://203.0.113.3:8788/health >/dev/null
for address in 198.51.100.2 203.0.113.3; do
  if in_ns host-a curl -fsS --max-time 3 http://$address:8788/health >/dev/null 2>&1; then
    echo "host-a reaches $address directly"; exit 1
  fi
done

echo "== coturn grants allocations through each NAT"
for side in a b; do
  in_ns host-$side timeout 30 turnutils_uclient -y -n 1 -m 1 -W "$secret" -p 3478 203.0.113.1 >"$work/uclient-$side" 2>&1 ||
    { tail -5 "$work/uclient-$side"; exit 1; }
done

app=$build/shell/tessaryn
if [ ! -x "$app" ] || ! "$app" --help 2>&1 | grep -q -- '--username'; then
  skip "network set up and TURN checked; the engines' chat needs tessaryn --headless --username --password-file, which this build lacks"
fi

echo "== two engines behind the NATs link through the relay and chat"
# Data and config under the work folder; the location lookup goes to a closed port.
start_engine() {
  local side=$1 name=$2 dir=$work/engine-$1
  mkdir -p "$dir/data" "$dir/config"
  printf '{"tessaryn:geo-service-url": "http://127.0.0.1:9"}' >"$dir/data/preferences.json"
  printf '%s\n' "$name-nat-password" >"$dir/password"
  start_in_ns host-$side env TESSARYN_DATA_DIR="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    TESSARYN_DISCOVERY_URL=ws://203.0.113.1:8787 \
    "$app" --headless --port 0 --username "$name" --password-file "$dir/password" >"$dir/out" 2>"$dir/log"
}
in_ns public iptables -Z INPUT  # the relay counter starts with the engines
start_engine a alice
start_engine b bob
address() {
  local out=$work/engine-$1/out
  for _ in $(seq 1 1200); do
    grep -q "tessaryn: open http" "$out" 2>/dev/null && break
    sleep 0.1
  done
  grep -o "http://127.0.0.1:[0-9]*/#token=[0-9a-f]*" "$out" ||
    { echo "engine $1 printed no bridge address" >&2; tail -20 "$work/engine-$1/log" >&2; exit 1; }
}
address_a=$(address a)
address_b=$(address b)
if ! timeout 400 "$(dirname "$0")/nat_chat.py" "$(ns host-a)" "$address_a" "$(ns host-b)" "$address_b" \
    >"$work/chat.out" 2>&1; then
  cat "$work/chat.out"
  for side in a b; do echo "-- engine $side"; tail -30 "$work/engine-$side/log"; done
  exit 1
fi
cat "$work/chat.out"

echo "== the chat went through coturn"
# Each engine took its relay from coturn (the TURN user names end with the peer ID) ...
for name in alice bob; do
  peer=$(awk -v name=$name '$1 == "peer" && $2 == name {print $3}' "$work/chat.out")
  allocations=$(grep -c "user <[0-9]*:$peer>: incoming packet ALLOCATE processed, success" "$work/turn.log" || true)
  echo "$name: $allocations TURN allocation(s)"
  [ "$allocations" -gt 0 ] || { echo "$name took no relay from coturn"; exit 1; }
done
# ... and, the hosts having no other way to each other, the link's packets passed its relay ports.
relayed=$(in_ns public iptables -L INPUT -v -x -n | awk '/dpts:49160:49200/ {print $1}')
echo "coturn's relay ports received $relayed packets"
[ "$relayed" -gt 0 ] || { echo "nothing passed coturn's relay ports"; exit 1; }
