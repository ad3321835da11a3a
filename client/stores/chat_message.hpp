// ChatMessage: the in-memory record of one message, shared by every index of
// the message store (an edit is seen by every holder), and its JSON forms:
// the payload of db_add_message and the rows the listing commands answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/app/json.hpp"

namespace tessaryn::client {

struct ChatMessage {
  std::string id;  // ULID
  std::string senderPeerId;
  std::string senderName;
  std::string recipientPeerId;  // a peer ID, or a group ID
  std::string body;             // plaintext or ciphertext hex
  std::int64_t timestamp = 0;   // ms
  bool encrypted = false;
  std::string messageType = "text";
  std::string replyTo;         // empty: answers none
  std::int64_t expiresAt = 0;  // ms; 0 never
  bool edited = false;
  std::optional<std::int64_t> editedAt;
  std::optional<int> deliveryStatus;  // loaded rows only

  // Missing keys take their defaults.
  static ChatMessage from_row(const Json& row);
  Json to_json() const;
};

using MessagePtr = std::shared_ptr<ChatMessage>;

}  // namespace tessaryn::client
