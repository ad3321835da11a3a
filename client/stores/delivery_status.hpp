// DeliveryStatus: how far a message this side sent has got, as the database
// keeps it (a row's `deliveryStatus`, a number that only rises). What the
// views show, DeliveryState in message_store.hpp, is drawn from it and from
// the failures this run saw. The numbers appear only in the rows and in the
// arguments of the marking commands.
#pragma once

#include <cstdint>

namespace tessaryn::client {

// A row from elsewhere may hold another number; it keeps it, and compares
// by it (above Read counts as read).
enum class DeliveryStatus : std::int32_t { Queued = 0, Sent = 1, Delivered = 2, Read = 3 };

constexpr std::int32_t delivery_status_number(DeliveryStatus status) {
  return static_cast<std::int32_t>(status);
}
constexpr DeliveryStatus delivery_status_of(std::int32_t number) {
  return static_cast<DeliveryStatus>(number);
}

}  // namespace tessaryn::client
