#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on a
# warnings-as-errors build, then the native unit tests again under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DTESSARYN_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600

# The sanitizer pass covers the native core, the change-tracking extension
# and the discovery server; the client layer's tests run in the pass above.
cmake -S . -B build-asan -G Ninja -DTESSARYN_WERROR=ON -DTESSARYN_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DTESSARYN_BUILD_UI=OFF >/dev/null
cmake --build build-asan -j "$(nproc)" --target core_tests crr_tests server_tests
for suite in core crr server; do
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-asan/tests/$suite/${suite}_tests" --gtest_brief=1
done
