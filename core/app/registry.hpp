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

// Integer fits a signed 64-bit value, Int32 a signed 32-bit one; Byte is 0 to 255.
enum class ArgType { String, Integer, Int32, UnsignedInteger, Number, Boolean, Byte, Object, Array, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  // The keys of an Object argument (a payload), checked like arguments; empty accepts any object.
  std::vector<ArgSpec> fields = {};
  // The type of every element of an Array argument.
  ArgType element = ArgType::Any;
};

using CommandHandler = std::function<Result<Json>(Core&, const Json& args)>;
// The same result as compact JSON text, written without a JSON document: for
// listings large enough that building one costs more than the query.
using CommandTextHandler = std::function<Result<std::string>(Core&, const Json& args)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler run;
  CommandTextHandler text = nullptr;  // optional
};

class CommandRegistry {
 public:
  void add(Command command);

  // Checks the arguments, runs the command and turns an escaping exception
  // into a crash report and an error string.
  Result<Json> call(Core& core, std::string_view name, const Json& args) const;
  // The same answer as compact JSON text, as a bridge sends it: the
  // command's text form where it has one, else call()'s value printed.
  Result<std::string> callText(Core& core, std::string_view name, const Json& args) const;

  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of the catalogue.
CommandRegistry make_command_registry();

}  // namespace tessaryn
