#!/usr/bin/env bash
# Installs the two .deb files on a fresh Debian 12 root and runs what they
# installed: the discovery server with its packaged configuration (answering
# /health on loopback) and `tessaryn --headless` (serving its page).
# Usage: install_test.sh BUILD_DIR [ROOT_DIR]
# Needs root, debootstrap and Debian's package mirror. ROOT_DIR (default
# /work/chroot-scaleout) keeps a pristine debootstrap for later runs; each run
# installs into a fresh copy of it. Mounts and processes it starts are
# undone and stopped by PID on exit.
set -euo pipefail
build=$(cd "$1" && pwd)
base=${2:-/work/chroot-scaleout}
mirror=${TESSARYN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root for debootstrap and chroot"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
[ -f "$build/CPackConfig.cmake" ] || { echo "no CPackConfig.cmake in $build"; exit 1; }

echo "== packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
app_deb=$(ls "$build"/packages/tessaryn_*.deb)
server_deb=$(ls "$build"/packages/tessaryn-discovery_*.deb)
dpkg-deb --field "$app_deb" Package Depends
dpkg-deb --field "$server_deb" Package Depends

pristine=$base/pristine
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  echo "== debootstrap bookworm into $pristine"
  rm -rf "$pristine"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$base.debootstrap.log" 2>&1 ||
    { tail -20 "$base.debootstrap.log"; exit 1; }
fi
root=$base/run
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for m in dev/pts dev sys proc; do
    mountpoint -q "$root/$m" && umount -l "$root/$m"
  done
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"
cp -a "$pristine" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$app_deb" "$server_deb" "$root/tmp/"

echo "== apt-get install"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$server_deb")" "/tmp/$(basename "$app_deb")" \
  >"$base.apt.log" 2>&1 || { tail -30 "$base.apt.log"; exit 1; }
in_root dpkg -s tessaryn tessaryn-discovery | grep -E '^(Package|Status)'
in_root test -x /usr/bin/tessaryn-discovery
in_root test -f /lib/systemd/system/tessaryn-discovery.service
in_root test -f /usr/share/applications/tessaryn.desktop
in_root test -f /usr/lib/tessaryn/extensions/crsqlite.so
[ "$(in_root stat -c %U:%G:%a /etc/tessaryn-discovery/discovery.conf)" = root:tessaryn-discovery:640 ]

# Waits (bounded) for a line matching the pattern in a file; prints it.
await_line() {
  for _ in $(seq 1 150); do
    if grep -m1 -E "$2" "$1"; then return 0; fi
    sleep 0.2
  done
  echo "nothing matched '$2' in $1:"; cat "$1"; return 1
}

echo "== tessaryn-discovery from the package, as its own user"
out=$(mktemp -d)
in_root setpriv --reuid=tessaryn-discovery --regid=tessaryn-discovery --init-groups \
  /usr/bin/tessaryn-discovery --config /etc/tessaryn-discovery/discovery.conf --port 0 >"$out/server" 2>&1 &
pids+=($!)
url=$(await_line "$out/server" '^listening on ws://127\.0\.0\.1:[0-9]+$' | sed 's/^listening on //')
health=$(curl -fsS --max-time 5 "http${url#ws}/health")
echo "$health"
grep -q '"nodes":1' <<<"$health"

echo "== tessaryn --headless from the package"
in_root env TESSARYN_DATA_DIR=/tmp/tessaryn-data TESSARYN_DISCOVERY_URL="$url" \
  /usr/bin/tessaryn --headless --port 0 >"$out/app" 2>&1 &
pids+=($!)
address=$(await_line "$out/app" 'http://127\.0\.0\.1:[0-9]+/' | grep -oE 'http://127\.0\.0\.1:[0-9]+/')
curl -fsS --max-time 5 "$address" | grep -qi '<html'
echo "1 passed, 0 failed"
