// `call`: runs a named native command of the in-process core and answers its
// JSON result or its error string, as a coroutine step:
//
//   Result<Json> groups = co_await call("db_get_groups");
//
// The command runs on a small worker pool; the awaiting coroutine resumes on
// the main context. Commands whose names begin with "db_" run one at a time
// in the order they were called (they all serialise on the database lock
// anyway, and call order is what callers rely on); the others run on the
// remaining workers in parallel. Without an attached core every call fails
// at once, without suspending, with "shell not available: cannot call <name>".
#pragma once

#include <coroutine>
#include <functional>
#include <optional>
#include <string>

#include "client/runtime/task.hpp"
#include "core/app/core.hpp"
#include "core/app/json.hpp"
#include "core/app/registry.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

// Makes the core reachable by `call`. Both must outlive every call made
// while attached (drain the loop before destroying them).
void attach_core(const CommandRegistry& registry, Core& core);
void detach_core();
bool core_attached();

class CallAwaiter {
 public:
  CallAwaiter(std::string name, Json args);
  bool await_ready();
  void await_suspend(std::coroutine_handle<> awaiting);
  Result<Json> await_resume();

 private:
  std::string name_;
  Json args_;
  std::optional<Result<Json>> result_;
};

// No argument object means an empty one.
inline CallAwaiter call(std::string name, Json args = Json::object()) {
  return CallAwaiter(std::move(name), std::move(args));
}

// Runs `work` with the attached core where the command `name` would run (a
// "db_" name keeps its place in the order of database commands) and resumes
// on the main context: for in-process callers of a command's typed form, who
// take its rows without a JSON document. Without an attached core it fails
// like `call`.
class CoreWorkAwaiter {
 public:
  CoreWorkAwaiter(std::string name, std::function<void(Core&)> work);
  bool await_ready();
  void await_suspend(std::coroutine_handle<> awaiting);
  // False when no core was attached.
  bool await_resume() const { return ran_; }

 private:
  std::string name_;
  std::function<void(Core&)> work_;
  bool ran_ = false;
};

template <class T>
Task<Result<T>> run_in_core(std::string name, std::function<Result<T>(Core&)> work) {
  std::optional<Result<T>> out;
  const bool ran = co_await CoreWorkAwaiter(name, [&](Core& core) { out.emplace(work(core)); });
  if (!ran) co_return fail("shell not available: cannot call " + name);
  co_return std::move(*out);
}

// The call answered as compact JSON text, for a bridge that passes the
// answer on as it is (large listings are then never a JSON document).
Task<Result<std::string>> call_text(std::string name, Json args = Json::object());

// A call whose answer must be a list; any other answer fails with "not a list".
Task<Result<Json>> call_for_list(std::string name, Json args = Json::object());

}  // namespace tessaryn::client
