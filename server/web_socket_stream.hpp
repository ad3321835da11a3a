// The WebSocket stream the listener hands to a ClientConnection: Beast over a
// plain TCP stream. Only the listener and the connection see Beast types.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tessaryn::discovery {

struct WebSocketStream {
  explicit WebSocketStream(boost::beast::tcp_stream&& tcp) : ws(std::move(tcp)) {}
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
};

}  // namespace tessaryn::discovery
