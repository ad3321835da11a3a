// tessaryn-cmd: the native core alone, its commands spoken as JSON lines on
// stdin and stdout, for scripts, bots and tests.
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
