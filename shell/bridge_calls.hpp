// BridgeCalls: what a request of the page names. A facility of the
// application (registered by name) answers on the main loop; every other name
// is a native command and runs on the CommandWorker.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/app/json.hpp"
#include "core/app/result.hpp"
#include "shell/command_worker.hpp"

namespace tessaryn {

class BridgeCalls {
 public:
  using Reply = std::function<void(Result<Json>)>;
  using Facility = std::function<void(const Json& args, Reply reply)>;

  explicit BridgeCalls(CommandWorker& worker) : worker_(worker) {}

  void add_facility(std::string name, Facility facility);

  // Answers one request text of the page with one answer text, later, on the
  // main loop; never throws.
  void handle(const std::string& request_text, std::function<void(std::string)> send);

 private:
  CommandWorker& worker_;
  std::map<std::string, Facility, std::less<>> facilities_;
};

}  // namespace tessaryn
