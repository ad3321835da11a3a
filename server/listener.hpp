// The server's TCP side: accepts with the system's largest listen backlog (a
// burst of connections must not overflow it), reads one HTTP request per
// connection, answers GET /health and hands WebSocket upgrades to its owner.
// A remote address past its limit of sockets is closed at once; a request not
// sent in time is closed too; running out of descriptors only pauses accepting.
// Compression is never negotiated: it costs CPU and memory per connection
// and would let a small frame inflate into a large one.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app/address_slots.hpp"
#include "core/app/result.hpp"
#include "server/timer.hpp"
#include "server/web_socket_stream.hpp"

namespace tessaryn::discovery {

class Listener {
 public:
  struct Handlers {
    std::function<std::string()> health;  // the JSON body of GET /health
    std::function<void(std::unique_ptr<WebSocketStream>, std::string remote_address)> websocket;
  };

  Listener(boost::asio::io_context& io, std::string server_header, unsigned max_per_address,
           Handlers handlers);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts accepting; returns the port listened on.
  Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
  void close();

 private:
  class Exchange;
  void accept();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Timer retry_;
  bool accept_failing_ = false;  // reported once per spell of failures
  AddressSlots slots_;
  std::shared_ptr<const std::string> server_header_;
  std::shared_ptr<Handlers> handlers_;
};

}  // namespace tessaryn::discovery
