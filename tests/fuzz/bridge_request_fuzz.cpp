// Fuzz target: one request line of the command bridges (stdin's "cmd", the
// page's "call"). Reading never throws, and the answer written for whatever
// was read is JSON that echoes the request's id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/bounded_json.hpp"
#include "core/app/bridge_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaryn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* verb : {"cmd", "call"}) {
    const BridgeRequest request = read_bridge_request(text, verb);
    Result<Json> result =
        request.error.empty() ? Result<Json>(request.args) : Result<Json>(fail(request.error));
    const std::string answer = bridge_answer(request.id, std::move(result));
    auto parsed = parse_bounded_json(answer, kMaxJsonDepth + 2);
    if (!parsed || !parsed->is_object() || !parsed->contains("id")) std::abort();
    if (parsed->at("ok") != request.error.empty()) std::abort();
  }
  return 0;
}
