// DeliveryReceipts: the "message-delivered" answers to received chats, gathered
// per peer and sent at most once per interval with up to 1000 IDs each. One
// answer per message would meet the sender's limit of 60 receipts a second in
// any burst, and every receipt past it would be dropped, leaving messages that
// arrived shown as merely sent.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "client/runtime/timer.hpp"

namespace tessaryn::client {

class ConnectionManager;

class DeliveryReceipts {
 public:
  static constexpr std::chrono::milliseconds kInterval{50};

  explicit DeliveryReceipts(ConnectionManager& connMgr, std::chrono::milliseconds interval = kInterval)
      : connMgr_(connMgr), interval_(interval) {}

  // The message is stored: acknowledge it on the next turn of the loop, or
  // once the interval since the last receipt to that peer has passed.
  void add(const std::string& peerId, std::string messageId);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::vector<std::string> ids;
    Clock::time_point lastSent{};
    Timer timer;
  };

  void schedule(const std::string& peerId, Pending& pending);
  // Sends one receipt when the link is open; what it cannot carry waits for the next.
  void flush(const std::string& peerId);

  ConnectionManager& connMgr_;
  std::chrono::milliseconds interval_;
  std::map<std::string, Pending> pending_;
};

}  // namespace tessaryn::client
