#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format (.clang-format)
# makes of it, printing the places. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
