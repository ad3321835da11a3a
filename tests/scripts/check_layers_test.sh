#!/usr/bin/env bash
# The include-order check on a planted tree: downward and same-folder includes
# pass; an upward include and one between folders of one level are printed
# with their lines, and the check fails.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/core/app "$tree"/client/{runtime,stores,discovery,links,protocol,session} "$tree"/shell
plant() { printf '%s\n' "${@:2}" > "$tree/$1"; }

plant client/session/session.hpp '#include "client/protocol/dispatcher.hpp"' '#include "client/session/peer_keys.hpp"'
plant client/protocol/dispatcher.hpp '#include "client/links/peer_link.hpp"' '#include "core/app/json.hpp"'
plant shell/main.cpp '#include "client/session/session.hpp"' '#include <glib.h>'
"$check" "$tree" || { echo "a tree in layer order was refused"; exit 1; }

plant client/stores/message_store.cpp '// stores' '#include "client/session/session.hpp"'
plant client/discovery/discovery_client.hpp '#include "client/links/signal_payload.hpp"'
plant core/app/start.cpp '  #  include "shell/ui_bridge.hpp"'
if out=$("$check" "$tree"); then echo "planted includes were not refused"; exit 1; fi
expected='client/discovery/discovery_client.hpp:1: #include "client/links/signal_payload.hpp" (client/discovery may not include client/links)
client/stores/message_store.cpp:2: #include "client/session/session.hpp" (client/stores may not include client/session)
core/app/start.cpp:1: #include "shell/ui_bridge.hpp" (core may not include shell)'
if [ "$(sort <<<"$out")" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi
echo "the check refuses exactly the planted includes"
