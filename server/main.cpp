// tessaryn-discovery: the discovery server Tessaryn clients register with.
// Parses its options, listens, announces "listening on ws://HOST:PORT" and
// serves until SIGINT or SIGTERM.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>

#include "server/discovery_server.hpp"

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
  // A peer that vanishes mid-write must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io(1);
  DiscoveryServer server(io, std::get<ServerOptions>(std::move(parsed)));
  auto url = server.listen();
  if (!url) {
    std::cerr << "tessaryn-discovery: " << url.error() << '\n';
    return 1;
  }
  std::cout << "listening on " << *url << std::endl;
  boost::asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](auto, int) { server.shutdown([&io] { io.stop(); }); });
  io.run();
  return 0;
}
