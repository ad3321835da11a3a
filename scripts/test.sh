#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on a
# warnings-as-errors build, then the native tests again under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DTESSARYN_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
scripts/build.sh build-asan -DTESSARYN_WERROR=ON -DTESSARYN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTESSARYN_BUILD_UI=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900 -LE no-sanitizer
