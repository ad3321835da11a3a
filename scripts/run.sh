#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests: scripts/test.sh
# adds those to the same tree), and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build --target tessaryn_programs
exec build/shell/tessaryn "$@"
