// Command dispatch, argument checking and the panic boundary of commands.
#include "core/app/registry.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <source_location>

#include "core/app/bounded_json.hpp"
#include "core/app/crash_hook.hpp"
#include "core/app/panic.hpp"

namespace tessaryn {
namespace {

// Finds a command by name, checks the JSON arguments against its declared specs and runs it behind
// a boundary that turns exceptions into crash reports and error texts. call and callText share
// run_checked and differ in the handler they pass to it. Refused arguments come back as a plain
// error before the handler starts and record no crash. The map has no lock, so commands must be
// added before threads share the registry.
const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Integer:
      return "an integer";
    case ArgType::Int32:
      return "a 32-bit integer";
    case ArgType::UnsignedInteger:
      return "a non-negative integer";
    case ArgType::Number:
      return "a number";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Byte:
      return "a byte value from 0 to 255";
    case ArgType::Object:
      return "an object";
    case ArgType::Array:
      return "an array";
    case ArgType::Any:
      return "a value";
  }
  return "a value";
}

// Integers above the signed range arrive as unsigned values and must not wrap.
bool fits(const Json& value, int64_t low, int64_t high) {
  // The JSON parser stores non-negative integers as unsigned, so 3000000000 for an Int32 is
  // compared with 2147483647 here and refused. low needs no check, since the callers pass a
  // negative one.
  if (value.is_number_unsigned()) return value.get<uint64_t>() <= static_cast<uint64_t>(high);
  // A float is refused even when its value is whole, such as 3.0.
  if (!value.is_number_integer()) return false;
  const int64_t v = value.get<int64_t>();
  return v >= low && v <= high;
}

bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Integer:
      return fits(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    case ArgType::Int32:
      return fits(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case ArgType::UnsignedInteger:
      // This tests the stored type, not the sign: a parsed 5 passes, but a Json built in C++ from
      // a signed int is refused even when positive.
      return value.is_number_unsigned();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::Byte:
      return value.is_number_unsigned() && value.get<uint64_t>() <= 255;
    case ArgType::Object:
      return value.is_object();
    case ArgType::Array:
      return value.is_array();
    case ArgType::Any:
      return true;
  }
  return false;
}

// Checks the declared keys of one object; `path` names the enclosing payload
// ("message." for the fields of `message`).
Result<void> check_keys(const std::string& command, const std::vector<ArgSpec>& specs, const Json& object,
                        const std::string& path) {
  // The loop follows the specs, not the object, so undeclared keys pass without an error and the
  // first mismatch in spec order is the one reported.
  for (const ArgSpec& spec : specs) {
    auto it = object.find(spec.key);
    // An explicit null counts as absent: it is skipped for an optional key and reported as missing
    // for a required one.
    const bool absent = it == object.end() || it->is_null();
    const std::string key = path + std::string(spec.key);
    const std::string where = "invalid args `" + key + "` for command `" + command + "`: ";
    if (absent) {
      if (spec.optional) continue;
      return fail(where + "missing required key " + std::string(spec.key));
    }
    if (!has_type(*it, spec.type)) return fail(where + "expected " + type_name(spec.type));
    // Elements are checked by type alone; the keys of objects inside an array are not looked at.
    if (spec.type == ArgType::Array && spec.element != ArgType::Any) {
      for (const Json& element : *it)
        if (!has_type(element, spec.element))
          return fail(where + "expected every element to be " + type_name(spec.element));
    }
    if (spec.type == ArgType::Object && !spec.fields.empty()) {
      // The path grows with each level, so a wrong `text` inside `message` is reported as
      // `message.text`. The recursion is as deep as the declared specs, whatever the depth of the
      // input.
      if (auto nested = check_keys(command, spec.fields, *it, key + "."); !nested) return nested;
    }
  }
  return {};
}

Result<void> check_args(const Command& command, const Json& args) {
  if (!args.is_object()) return fail("invalid args for command " + command.name + ": expected an object");
  return check_keys(command.name, command.args, args, "");
}

// When a catch block gets here, unwinding has already destroyed the command's locks. A Guarded
// state held across the throw is now poisoned, so later commands that lock it fail with
// kPoisonedLock although this one returns an ordinary error.
Error record_panic(const Core& core, const std::string& name, const std::string& message,
                   const std::string& location) {
  record_native_crash(core.db_path, message, location);
  return fail("command " + name + " panicked: " + message);
}

// Checks the arguments, then runs one form of the command; an escaping
// exception becomes a crash report and an error string.
template <class Run>
auto run_checked(Core& core, const Command& command, const Json& args, Run&& run) -> decltype(run()) {
  // take_error gives a bare Error, which converts to Result<Json> as well as Result<std::string>,
  // so one template serves both forms.
  if (auto checked = check_args(command, args); !checked) return std::move(checked).take_error();
  try {
    return run();
  } catch (const Panic& p) {
    return record_panic(core, command.name, p.what(), location_text(p.where()));
  } catch (const std::exception& e) {
    return record_panic(core, command.name, e.what(), location_text(std::source_location::current()));
  } catch (...) {
    return record_panic(core, command.name, "unknown panic", location_text(std::source_location::current()));
  }
}

}  // namespace

void CommandRegistry::add(Command command) {
  // The name is copied, not moved out, because run_checked and check_args still read Command::name
  // for their messages. Adding a name twice keeps the later command.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

Result<Json> CommandRegistry::call(Core& core, std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return fail("unknown command: " + std::string(name));
  const Command& command = it->second;
  return run_checked(core, command, args, [&] { return command.run(core, args); });
}

Result<std::string> CommandRegistry::callText(Core& core, std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  // An unknown name takes this path too, so call alone words that error. The arguments are checked
  // once on either path.
  if (it == commands_.end() || !it->second.text) {
    auto value = call(core, name, args);
    if (!value) return std::move(value).take_error();
    return dump_json(*value);
  }
  const Command& command = it->second;
  return run_checked(core, command, args, [&] { return command.text(core, args); });
}

// The names come out in the map's sorted order, not in the order of registration.
std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

}  // namespace tessaryn
