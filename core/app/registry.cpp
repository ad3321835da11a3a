// Command dispatch, argument checking and the panic boundary of commands.
#include "core/app/registry.hpp"

#include <exception>
#include <source_location>

#include "core/app/crash_hook.hpp"
#include "core/app/panic.hpp"

namespace tessaryn {
namespace {

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Integer: return "an integer";
    case ArgType::UnsignedInteger: return "a non-negative integer";
    case ArgType::Number: return "a number";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Object: return "an object";
    case ArgType::Array: return "an array";
    case ArgType::Any: return "a value";
  }
  return "a value";
}

bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String: return value.is_string();
    case ArgType::Integer: return value.is_number_integer();
    case ArgType::UnsignedInteger: return value.is_number_unsigned();
    case ArgType::Number: return value.is_number();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::Object: return value.is_object();
    case ArgType::Array: return value.is_array();
    case ArgType::Any: return true;
  }
  return false;
}

Result<void> check_args(const Command& command, const Json& args) {
  if (!args.is_object()) return fail("invalid args for command " + command.name + ": expected an object");
  for (const ArgSpec& spec : command.args) {
    auto it = args.find(spec.key);
    const bool absent = it == args.end() || it->is_null();
    const std::string where = "invalid args `" + std::string(spec.key) + "` for command `" + command.name + "`: ";
    if (absent) {
      if (spec.optional) continue;
      return fail(where + "missing required key " + std::string(spec.key));
    }
    if (!has_type(*it, spec.type)) return fail(where + "expected " + type_name(spec.type));
  }
  return {};
}

Error record_panic(const Core& core, const std::string& name, const std::string& message,
                   const std::string& location) {
  record_native_crash(core.db_path, message, location);
  return fail("command " + name + " panicked: " + message);
}

}  // namespace

void CommandRegistry::add(Command command) {
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

Result<Json> CommandRegistry::call(Core& core, std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return fail("unknown command: " + std::string(name));
  const Command& command = it->second;
  if (auto checked = check_args(command, args); !checked) return std::move(checked).take_error();
  try {
    return command.run(core, args);
  } catch (const Panic& p) {
    return record_panic(core, command.name, p.what(), location_text(p.where()));
  } catch (const std::exception& e) {
    return record_panic(core, command.name, e.what(), location_text(std::source_location::current()));
  } catch (...) {
    return record_panic(core, command.name, "unknown panic", location_text(std::source_location::current()));
  }
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

}  // namespace tessaryn
