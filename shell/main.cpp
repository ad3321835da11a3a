// tessaryn: the application. Performs the native start-up and, until the
// window is in place, serves the command bridge on stdin/stdout.
#include <iostream>

#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "core/app/stdio_bridge.hpp"

int main() {
  const auto registry = tessaryn::make_command_registry();
  auto core = tessaryn::start_core_or_report();
  if (!core) return 1;
  tessaryn::serve_stdio(registry, *core, std::cin, std::cout);
  tessaryn::exit_step(*core);
  return 0;
}
