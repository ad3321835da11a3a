#!/usr/bin/env bash
# Installs what is missing, checks the house rules (formatting, the include
# order of the layers, the spelling of member functions), builds, and runs every
# test: the whole suite on a warnings-as-errors build in build/ (the tree run.sh
# builds the programs in, with the same options, so only the tests, tools and
# benchmarks are compiled on top), then every suite again under ASan+UBSan with
# leak detection (tests that drive Chromium or measure memory carry the label
# no-sanitizer and run in the first pass only); last, the fuzz targets are built
# with clang and each runs for a minute on its corpus. Prints each phase's time
# and the compiler cache's hit rate.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

phases=()
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  phases+=("$(printf '%-16s %4d s' "$name" $((SECONDS - start)))")
}
report() {
  echo "== phase times"
  printf '  %s\n' "${phases[@]}"
  if command -v ccache >/dev/null; then
    ccache --print-stats | awk -F'\t' '
      $1 ~ /_cache_hit$/ { hits += $2 } $1 == "cache_miss" { misses += $2 }
      END { n = hits + misses; printf "  compiler cache: %d hits of %d compilations (%.0f %%)\n", hits, n, n ? 100 * hits / n : 0 }'
  fi
}
trap report EXIT

phase install scripts/install-deps.sh
house_rules() {
  scripts/check-format.sh
  scripts/check-layers.sh
  scripts/check-names.sh
}
phase "house rules" house_rules
command -v ccache >/dev/null && ccache --zero-stats >/dev/null
phase build scripts/build.sh build
phase "plain tests" ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
phase "sanitizer build" scripts/build.sh build-asan -DTESSARYN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DTESSARYN_BUILD_UI=OFF -DTESSARYN_BUILD_BENCHMARKS=OFF
# Child processes (engines, link peers) inherit the same options.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
phase "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900 \
  -LE no-sanitizer
phase "fuzz build" scripts/fuzz.sh --build
phase "fuzz smoke" scripts/fuzz.sh --smoke 60
