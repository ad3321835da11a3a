// JSON forms of ChatMessage; see chat_message.hpp.
#include "client/stores/chat_message.hpp"

namespace tessaryn::client {

ChatMessage ChatMessage::from_row(const Json& row) {
  ChatMessage m;
  m.id = row.value("id", "");
  m.senderPeerId = row.value("senderPeerId", "");
  m.senderName = row.value("senderName", "");
  m.recipientPeerId = row.value("recipientPeerId", "");
  m.body = row.value("body", "");
  m.timestamp = row.value("timestamp", std::int64_t{0});
  m.encrypted = row.value("encrypted", false);
  m.messageType = row.value("messageType", "text");
  m.replyTo = row.value("replyTo", "");
  m.expiresAt = row.value("expiresAt", std::int64_t{0});
  m.edited = row.value("edited", false);
  if (auto at = row.find("editedAt"); at != row.end() && at->is_number_integer()) m.editedAt = at->get<std::int64_t>();
  if (auto status = row.find("deliveryStatus"); status != row.end() && status->is_number_integer())
    m.deliveryStatus = status->get<int>();
  return m;
}

Json ChatMessage::to_json() const {
  Json out = {{"id", id},
              {"senderPeerId", senderPeerId},
              {"senderName", senderName},
              {"recipientPeerId", recipientPeerId},
              {"body", body},
              {"timestamp", timestamp},
              {"encrypted", encrypted},
              {"messageType", messageType},
              {"replyTo", replyTo},
              {"expiresAt", expiresAt}};
  if (edited) out["edited"] = true;
  if (editedAt) out["editedAt"] = *editedAt;
  if (deliveryStatus) out["deliveryStatus"] = *deliveryStatus;
  return out;
}

}  // namespace tessaryn::client
