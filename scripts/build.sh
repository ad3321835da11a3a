#!/usr/bin/env bash
# Configures and builds into a build directory (default: build). Warnings are
# errors in every tree the scripts configure, so the programs run.sh builds and
# the tests test.sh adds share build/ and its objects (a later -D overrides it).
# Usage: scripts/build.sh [build-dir] [--target NAME]... [extra cmake options...]
#   --target NAME builds only NAME and what it needs (repeatable); default: all.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
dir=${1:-build}
shift || true
options=() targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets+=(--target "${2:?target name}"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done
cmake -S . -B "$dir" -G Ninja -DTESSARYN_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
