#!/usr/bin/env bash
# Refuses an #include against the layer order
#   core <- client/runtime <- client/stores, client/discovery, client/links
#        <- client/protocol <- client/transfer, client/calls <- client/session <- shell
# A file may include its own folder and any lower layer; folders on one level
# do not include each other. Prints each offending line and exits 1.
# Usage: scripts/check-layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

find core client shell \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 2>/dev/null |
  xargs -0 -r grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -F: '
    BEGIN {
      split("core:0 client/runtime:1 client/stores:2 client/discovery:2 client/links:2 " \
            "client/protocol:3 client/transfer:4 client/calls:4 client/session:5 shell:6", pairs, " ")
      for (i in pairs) { split(pairs[i], kv, ":"); level[kv[1]] = kv[2] }
    }
    # The layer of a path: its first folder, or its first two under client/.
    function layer(path,   parts) {
      split(path, parts, "/")
      return parts[1] == "client" ? "client/" parts[2] : parts[1]
    }
    {
      file = $1; line = $2
      match($0, /"[^"]*"/); target = substr($0, RSTART + 1, RLENGTH - 2)
      from = layer(file); to = layer(target)
      if (!(from in level) || !(to in level) || from == to) next
      if (level[to] >= level[from]) {
        printf "%s:%s: #include \"%s\" (%s may not include %s)\n", file, line, target, from, to
        bad = 1
      }
    }
    END { exit bad }'
