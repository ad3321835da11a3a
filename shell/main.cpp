// tessaryn: the application. Starts the native core, serves the page and the
// UI bridge on 127.0.0.1, and shows the window when a display exists;
// otherwise (or with --headless) prints the page's address to open in a browser.
#include <glib-unix.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "shell/app_window.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/command_worker.hpp"
#include "shell/static_files.hpp"
#include "shell/ui_bridge.hpp"

namespace {

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"tessaryn: end-to-end encrypted peer-to-peer messenger"};
  bool headless = false;
  uint16_t port = 0;
  cli.add_flag("--headless", headless, "serve the window's page on 127.0.0.1 and print its address");
  cli.add_option("--port", port, "port of the page and the bridge (default: a free port)");
  CLI11_PARSE(cli, argc, argv);

  const auto registry = tessaryn::make_command_registry();
  auto core = tessaryn::start_core_or_report();
  if (!core) return 1;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    tessaryn::CommandWorker worker(registry, *core);
    tessaryn::BridgeCalls calls(worker);
    tessaryn::StaticFiles files(tessaryn::find_ui_dir());
    if (!files.has_page()) std::cerr << "tessaryn: the page is not built (no index.html in " << files.root() << ")\n";

    auto bridge = tessaryn::UiBridge::start(port, calls, std::move(files));
    if (!bridge) {
      std::cerr << "tessaryn: " << bridge.error() << '\n';
      status = 1;
    } else {
      const std::string address = (*bridge)->page_address();
      std::unique_ptr<tessaryn::AppWindow> window;
      if (!headless) window = tessaryn::AppWindow::open(address, (*bridge)->origin(), [loop] { quit_loop(loop); });
      if (!window) std::cout << "tessaryn: open " << address << " in a browser" << std::endl;

      const guint sigint = g_unix_signal_add(SIGINT, quit_loop, loop);
      const guint sigterm = g_unix_signal_add(SIGTERM, quit_loop, loop);
      g_main_loop_run(loop);
      g_source_remove(sigint);
      g_source_remove(sigterm);
    }
  }
  g_main_loop_unref(loop);
  tessaryn::exit_step(*core);
  return status;
}
