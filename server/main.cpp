// tessaryn-discovery: the discovery server Tessaryn clients register with.
// Parses its options, listens, announces "listening on ws://HOST:PORT" and
// serves until SIGINT or SIGTERM.
#include <glib-unix.h>
#include <sodium.h>

#include <cstdio>
#include <iostream>

#include "server/discovery_server.hpp"

namespace {

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaryn::discovery;
  auto parsed = parse_server_options(argc, argv);
  if (auto* exit = std::get_if<OptionsExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text;
    return exit->status;
  }
  if (sodium_init() < 0) {
    std::cerr << "tessaryn-discovery: libsodium failed to initialise\n";
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    DiscoveryServer server(std::get<ServerOptions>(std::move(parsed)));
    auto url = server.listen();
    if (!url) {
      std::cerr << "tessaryn-discovery: " << url.error() << '\n';
      status = 1;
    } else {
      std::cout << "listening on " << *url << std::endl;
      const guint sigint = g_unix_signal_add(SIGINT, quit_loop, loop);
      const guint sigterm = g_unix_signal_add(SIGTERM, quit_loop, loop);
      g_main_loop_run(loop);
      g_source_remove(sigint);
      g_source_remove(sigterm);
    }
  }
  g_main_loop_unref(loop);
  return status;
}
