// Paced delivery receipts; see delivery_receipts.hpp.
#include "client/session/delivery_receipts.hpp"

#include <algorithm>

#include "client/protocol/peer_send.hpp"
#include "client/session/direct_messaging.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

void DeliveryReceipts::add(const std::string& peerId, std::string messageId) {
  Pending& pending = pending_[peerId];
  pending.ids.push_back(std::move(messageId));
  if (!pending.timer.pending()) schedule(peerId, pending);
}

void DeliveryReceipts::schedule(const std::string& peerId, Pending& pending) {
  const auto due = pending.lastSent + interval_;
  const auto wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()),
                             std::chrono::milliseconds(0));
  pending.timer = Timer::after(wait, [this, peerId] { flush(peerId); });
}

void DeliveryReceipts::flush(const std::string& peerId) {
  Pending& pending = pending_[peerId];
  const auto cut =
      pending.ids.begin() + static_cast<std::ptrdiff_t>(std::min(pending.ids.size(), kMaxReceiptIds));
  Json ids = Json::array();
  for (auto id = pending.ids.begin(); id != cut; ++id) ids.push_back(std::move(*id));
  pending.ids.erase(pending.ids.begin(), cut);
  pending.lastSent = Clock::now();
  // With the link gone the sender keeps the messages as sent, as it would
  // for a receipt lost with the link.
  send_to_peer(connMgr_, peerId, {{"type", "message-delivered"}, {"messageIds", std::move(ids)}});
  if (!pending.ids.empty()) schedule(peerId, pending);
}

}  // namespace tessaryn::client
