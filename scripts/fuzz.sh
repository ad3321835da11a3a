#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz, built with clang into build-fuzz.
#   scripts/fuzz.sh --build              configure and build every target
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#                                        one long run (the target is built first)
#   scripts/fuzz.sh --smoke SECONDS      every built target for SECONDS, two at a
#                                        time; fails when any run finds something
# Runs start from a temporary copy of the committed corpus, so nothing is written
# into the repository; findings land in build-fuzz/findings/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
tree=build-fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

targets() { for f in tests/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done; }

build() {
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$tree" -G Ninja -DTESSARYN_FUZZ=ON -DTESSARYN_WERROR=ON \
    -DTESSARYN_BUILD_UI=OFF >/dev/null
  cmake --build "$tree" -j "$(nproc)" --target "$@"
}

# run TARGET SECONDS [options...]: one run, its output on stdout.
run() {
  local target=$1 seconds=$2
  shift 2
  local work findings=$tree/findings/$target
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$findings" "$work/corpus"
  cp -r "tests/fuzz/corpus/$target/." "$work/corpus/"
  (cd "$work" && "$OLDPWD/$tree/tests/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$OLDPWD/$findings/" -print_final_stats=1 "$@" corpus)
}

# smoke SECONDS: each target's last status line, and the log of every failed run.
smoke() {
  local seconds=$1 logs failed=0
  logs=$(mktemp -d)
  export -f run
  export tree
  targets | xargs -P 2 -I{} bash -c 'run {} '"$seconds"' >"'"$logs"'/{}.log" 2>&1 || touch "'"$logs"'/{}.failed"'
  for target in $(targets); do
    printf '%-28s %s\n' "$target" "$(grep -E '^#[0-9]+' "$logs/$target.log" | tail -1)"
    if [ -e "$logs/$target.failed" ]; then
      failed=1
      echo "== $target found something:"
      tail -60 "$logs/$target.log"
    fi
  done
  rm -rf "$logs"
  return $failed
}

case ${1:-} in
  --build) build fuzz_targets ;;
  --smoke) smoke "${2:?seconds}" ;;
  "" | -*) sed -n '2,9p' "$0" >&2; exit 2 ;;
  *) build "$1" && run "$@" ;;
esac
