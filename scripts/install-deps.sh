#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed at most once per run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates clang-format universal-ctags
  libsqlite3-dev sqlite3 libsodium-dev libargon2-dev nlohmann-json3-dev
  libglib2.0-dev libsoup-3.0-dev libboost-dev libhiredis-dev
  redis-server coturn iproute2 iptables debootstrap curl
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libwebkit2gtk-4.1-dev libgtk-3-dev libnotify-dev
  libcli11-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang-16 libclang-rt-16-dev
  chromium xvfb xauth python3-gi gir1.2-gtk-3.0 dbus
  python3 python3-websockets
)
# Node.js may come from another repository with npm inside; only add Debian's when absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
