// One request of a command bridge (tessaryn-cmd's stdin lines, the page's
// WebSocket frames): {"id": any, "<verb>": "name", "args": {…}}, and the one
// answer to it. Requests are outside text, so they are read with the JSON
// nesting cap: a deeply nested id or args would otherwise overflow the stack
// when copied or printed.
#pragma once

#include <string>
#include <string_view>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

struct BridgeRequest {
  Json id;            // echoed in the answer; null when the text could not be read
  std::string name;   // the command or facility asked for
  Json args;          // {} when absent or null
  std::string error;  // set when the request cannot run: answer this instead
};

// verb is the key that names the command ("cmd" on stdin, "call" on the page).
BridgeRequest read_bridge_request(std::string_view text, const std::string& verb);

// {"id": …, "ok": true, "result": …} or {"id": …, "ok": false, "error": "…"}.
std::string bridge_answer(const Json& id, Result<Json> result);
// The same for a result that is already compact JSON text.
std::string bridge_answer_text(const Json& id, Result<std::string> result);

}  // namespace tessaryn
