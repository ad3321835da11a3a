// tessaryn: the application. Starts the native core, serves the page and the
// UI bridge on 127.0.0.1, and shows the window when a display exists;
// otherwise (or with --headless) prints the page's address to open in a browser.
// With --username and --password-file it signs in before serving anything, so
// bots and servers run without a page.
#include <glib-unix.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include "client/runtime/command_call.hpp"
#include "client/runtime/crash_capture.hpp"
#include "client/runtime/event_loop.hpp"
#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "shell/app_window.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/bridge_events.hpp"
#include "shell/call_calls.hpp"
#include "shell/call_video_stream.hpp"
#include "shell/discovery_health.hpp"
#include "shell/engine_stats.hpp"
#include "shell/file_dialog.hpp"
#include "shell/headless_sign_in.hpp"
#include "shell/identity_calls.hpp"
#include "shell/page_facilities.hpp"
#include "shell/page_visibility.hpp"
#include "shell/received_file_assets.hpp"
#include "shell/server_list_calls.hpp"
#include "shell/session_calls.hpp"
#include "shell/session_host.hpp"
#include "shell/static_files.hpp"
#include "shell/store_calls.hpp"
#include "shell/ui_bridge.hpp"
#include "shell/update_notice.hpp"

namespace {

// Commands already running when the window closes may finish first.
constexpr std::chrono::seconds kShutdownLimit{10};
// Deriving an identity takes about a second; a loaded machine may take longer.
constexpr std::chrono::minutes kSignInLimit{5};

// Serves both as the signal handler and as the window's close action. G_SOURCE_CONTINUE keeps the
// signal sources alive, so their ids are still valid when main removes them after the loop.
gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// Runs the sign-in coroutine to its end from ordinary code, before the application's own loop
// exists. A timeout and a failed sign-in are both reported on stderr and give false.
bool sign_in_at_start(tessaryn::SessionHost& session, tessaryn::SignInOptions options) {
  std::optional<tessaryn::Result<void>> outcome;
  // The lambda captures nothing and takes its data as parameters: the lambda object dies with this
  // statement, while parameters are kept in the coroutine's frame. The two references point to
  // objects that belong to the callers.
  tessaryn::client::spawn([](tessaryn::SessionHost& host, tessaryn::SignInOptions signIn,
                             std::optional<tessaryn::Result<void>>& out) -> tessaryn::client::Task<void> {
    out = co_await tessaryn::headless_sign_in(host, std::move(signIn));
  }(session, std::move(options), outcome));
  // Drives the event loop from here until the coroutine has stored its outcome or the limit has
  // passed.
  if (!tessaryn::client::run_until([&outcome] { return outcome.has_value(); }, kSignInLimit)) {
    std::cerr << "tessaryn: sign-in did not finish in time\n";
    return false;
  }
  if (!*outcome) std::cerr << "tessaryn: " << outcome->error() << '\n';
  return outcome->ok();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"tessaryn: end-to-end encrypted peer-to-peer messenger"};
  bool headless = false;
  uint16_t port = 0;
  cli.add_flag("--headless", headless, "serve the window's page on 127.0.0.1 and print its address");
  cli.add_option("--port", port, "port of the page and the bridge (default: a free port)");
  tessaryn::SignInOptions sign_in;
  auto* username = cli.add_option("--username", sign_in.username, "set up or unlock this identity at start");
  auto* password_file =
      cli.add_option("--password-file", sign_in.passwordFile, "file holding the identity's password");
  auto* display_name =
      cli.add_option("--display-name", sign_in.displayName, "display name (default: the username)");
  // The username and the password file are accepted only together, and a display name only with
  // them: "--username ann" alone is a parse error.
  username->needs(password_file);
  password_file->needs(username);
  display_name->needs(username);
  // The macro returns from main on a parse error and after --help, so the core is not started in
  // those cases.
  CLI11_PARSE(cli, argc, argv);

  const auto registry = tessaryn::make_command_registry();
  auto core = tessaryn::start_core_or_report();
  if (!core) return 1;
  tessaryn::client::attach_core(registry, *core);
  tessaryn::client::crash_capture().install();

  // Declared before the loop ends and the core detaches: its teardown still talks to both.
  tessaryn::SessionHost session;
  // The dereferenced option is true when it was given on the command line, even with an empty
  // value, which headless_sign_in then refuses.
  if (*username && !sign_in_at_start(session, std::move(sign_in))) {
    // The same two closing steps, in the same order, as at the end of main.
    tessaryn::client::detach_core();
    tessaryn::exit_step(*core);
    return 1;
  }

  tessaryn::BridgeCalls calls;
  tessaryn::add_page_facilities(calls);
  tessaryn::PageVisibility visibility;
  visibility.addTo(calls);
  tessaryn::UpdateNotice updates;
  updates.addTo(calls);
  tessaryn::add_identity_calls(calls, session);
  tessaryn::add_session_calls(calls, session);
  tessaryn::add_store_calls(calls, session);
  tessaryn::add_call_calls(calls, session);
  tessaryn::add_server_list_calls(calls);
  tessaryn::add_engine_stats(calls, session);
  calls.addFacility("discovery.health", tessaryn::discovery_health);
  std::unique_ptr<tessaryn::AppWindow> window;
  // Captures the pointer by reference because the window opens later; until then, and when running
  // headless, the answer is null.
  tessaryn::FileDialog file_dialog([&window] { return window ? window->gtkWindow() : nullptr; });
  file_dialog.addTo(calls);
  tessaryn::StaticFiles files(tessaryn::find_ui_dir());
  if (!files.hasPage())
    std::cerr << "tessaryn: the page is not built (no index.html in " << files.root() << ")\n";

  GMainLoop* loop = g_main_loop_new(tessaryn::client::main_context(), FALSE);
  int status = 0;
  // Declared outside the bridge's scope, since the routes keep references to both objects.
  const tessaryn::ReceivedFileAssets assets(session);
  const tessaryn::CallVideoStream video(session);
  std::vector<tessaryn::GuardedRoute> routes{
      {"/received-file", [&assets](SoupServerMessage* m, GHashTable* q) { assets.serve(m, q); }},
      {"/call-video", [&video](SoupServerMessage* m, GHashTable* q) { video.serve(m, q); }},
  };
  // The bridge lives until the end of the whole if statement, so the main loop runs inside the
  // else branch and the bridge is gone before the final steps below.
  if (auto bridge = tessaryn::UiBridge::start(port, calls, std::move(files), std::move(routes)); !bridge) {
    std::cerr << "tessaryn: " << bridge.error() << '\n';
    status = 1;
  } else {
    const std::string address = (*bridge)->pageAddress();
    if (!headless)
      window = tessaryn::AppWindow::open(address, (*bridge)->origin(), [loop] { quit_loop(loop); });
    tessaryn::DesktopNotifier notifier(
        [&window, &visibility] { return window ? window->hasFocus() : visibility.anyVisible(); },
        tessaryn::find_ui_dir() / "sounds" / "notification.mp3");
    tessaryn::BridgeEvents events([&bridge = **bridge](const std::string& text) { bridge.broadcast(text); },
                                  notifier, updates);
    // A running session is the main window's layout, which keeps the update notice.
    session.watch([&events, &updates](tessaryn::client::Session* running) {
      events.attach(running);
      if (running)
        updates.startChecking();
      else
        updates.stopChecking();
    });
    // Also reached without --headless when no window could be opened. std::endl flushes, so a
    // program reading the output through a pipe gets the address before the loop blocks.
    if (!window) std::cout << "tessaryn: open " << address << " in a browser" << std::endl;

    // GLib calls quit_loop from the main loop and not inside the signal handler, so it may use
    // ordinary GLib functions.
    const guint sigint = g_unix_signal_add(SIGINT, quit_loop, loop);
    const guint sigterm = g_unix_signal_add(SIGTERM, quit_loop, loop);
    g_main_loop_run(loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    // Stopped while the events, the notifier and the bridge still exist.
    session.stop();
    // The watcher refers to `events`, which ends with this block, so it is removed before the
    // later stop().
    session.watch(nullptr);
    // The window is declared outside this block and would otherwise outlive the bridge that serves
    // its page.
    window.reset();
  }
  session.stop();  // also when the bridge could not start
  // Must come before detach_core, so that running commands finish while the core is still
  // attached.
  tessaryn::client::drain(kShutdownLimit);
  g_main_loop_unref(loop);
  tessaryn::client::detach_core();
  tessaryn::exit_step(*core);
  // 1 here means that the bridge could not start; a normal end gives 0.
  return status;
}
