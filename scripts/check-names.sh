#!/usr/bin/env bash
# Refuses a member function spelled in snake_case in client/, shell/, server/
# and tests/, where member functions are camelCase (CONTRIBUTING.md). The
# coroutine protocol's names (promise_type and its members, await_ready,
# await_suspend, await_resume) keep the spelling the language requires. Prints
# each declaration and definition as file:line: Class::name and exits 1 when
# there is any.
# Usage: scripts/check-names.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

folders=()
for folder in client shell server tests; do
  [ -d "$folder" ] && folders+=("$folder")
done
[ ${#folders[@]} -gt 0 ] || exit 0

ctags-universal -R --languages=C++ --kinds-C++=+p --fields=+KZn -x \
  --_xformat='%N %K %{scopeKind} %{scope} %F:%n' "${folders[@]}" |
  awk '
    $2 !~ /^(function|prototype)$/ || $3 !~ /^(class|struct|union)$/ || $1 !~ /_/ { next }
    $1 ~ /^(__anon|~|promise_type$|get_return_object|initial_suspend$|final_suspend$|unhandled_exception$|return_value$|return_void$|yield_value$|await_(ready|suspend|resume|transform)$)/ { next }
    {
      scope = $4
      gsub(/__anon[0-9a-f]+/, "(anonymous)", scope)
      printf "%s: %s::%s\n", $5, scope, $1
      bad = 1
    }
    END { exit bad }' |
  sort -t: -k1,1 -k2,2n
