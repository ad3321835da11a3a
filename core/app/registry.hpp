// The command registry: named native commands taking one JSON object of
// camelCase arguments and answering one JSON value or one error string.
// Arguments are checked against each command's declared keys before it runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/core.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

enum class ArgType { String, Integer, UnsignedInteger, Number, Boolean, Object, Array, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

using CommandHandler = std::function<Result<Json>(Core&, const Json& args)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler run;
};

class CommandRegistry {
 public:
  void add(Command command);

  // Checks the arguments, runs the command and turns an escaping exception
  // into a crash report and an error string.
  Result<Json> call(Core& core, std::string_view name, const Json& args) const;

  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of the catalogue.
CommandRegistry make_command_registry();

}  // namespace tessaryn
