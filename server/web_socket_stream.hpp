// The WebSocket stream the listener hands to a ClientConnection: Beast over a
// plain TCP stream, with its remote address's slot held as long as the socket
// lives. Only the listener and the connection see Beast types.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "core/app/address_slots.hpp"

namespace tessaryn::discovery {

struct WebSocketStream {
  WebSocketStream(boost::beast::tcp_stream&& tcp, AddressSlots::Slot slot_in)
      : ws(std::move(tcp)), slot(std::move(slot_in)) {}
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  AddressSlots::Slot slot;
};

}  // namespace tessaryn::discovery
