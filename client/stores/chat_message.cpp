// JSON forms of ChatMessage; see chat_message.hpp.
#include "client/stores/chat_message.hpp"

#include "client/runtime/json_fields.hpp"

namespace tessaryn::client {
namespace {

// The type is checked before the read, so a missing key, a null or a number gives the fallback
// instead of an exception.
std::string text_or(const Json& row, std::string_view key, std::string fallback) {
  const Json* value = field(row, key);
  return is_text(value) ? value->get<std::string>() : std::move(fallback);
}

// Nothing when the value is missing, is not a number or does not fit 64 bits, so callers can tell
// that from a real 0.
std::optional<std::int64_t> time_of(const Json& row, std::string_view key) {
  const Json* value = field(row, key);
  if (!is_number_in_int64(value)) return std::nullopt;
  // A float is accepted and cut towards zero, so 1500.9 becomes 1500. The range check above must
  // come first, because casting a double outside the int64 range is undefined behaviour.
  return value->is_number_float() ? static_cast<std::int64_t>(value->get<double>())
                                  : value->get<std::int64_t>();
}

bool flag_of(const Json& row, std::string_view key) {
  const Json* value = field(row, key);
  return is_boolean(value) && value->get<bool>();
}

bool absent(const Json* value) { return !value || value->is_null(); }

// The ten fields every form of the record shares, never throwing.
ChatMessage record_fields(const Json& row) {
  ChatMessage m;
  m.id = text_or(row, "id", "");
  m.senderPeerId = text_or(row, "senderPeerId", "");
  m.senderName = text_or(row, "senderName", "");
  m.recipientPeerId = text_or(row, "recipientPeerId", "");
  m.body = text_or(row, "body", "");
  m.timestamp = time_of(row, "timestamp").value_or(0);
  m.encrypted = flag_of(row, "encrypted");
  m.messageType = text_or(row, "messageType", "text");
  m.replyTo = text_or(row, "replyTo", "");
  m.expiresAt = time_of(row, "expiresAt").value_or(0);
  return m;
}

}  // namespace

ChatMessage ChatMessage::fromRow(const Json& row) {
  ChatMessage m = record_fields(row);
  m.edited = flag_of(row, "edited");
  m.editedAt = time_of(row, "editedAt");
  // Without an integer here the status stays unset, which differs from Queued (0): toJson() leaves
  // out the first and writes the second.
  if (const Json* status = field(row, "deliveryStatus"); status && status->is_number_integer())
    m.deliveryStatus = delivery_status_of(status->get<std::int32_t>());
  return m;
}

// The typed row needs no checks for missing or mistyped values. Unlike the JSON form, it sets a
// delivery status in all cases.
ChatMessage ChatMessage::fromRow(const db::ChatMessageRow& row) {
  ChatMessage m;
  m.id = row.id;
  m.senderPeerId = row.senderPeerId;
  m.senderName = row.senderName;
  m.recipientPeerId = row.recipientPeerId;
  m.body = row.body;
  m.timestamp = row.timestamp;
  m.encrypted = row.encrypted;
  m.messageType = row.messageType;
  m.replyTo = row.replyTo;
  m.expiresAt = row.expiresAt;
  m.edited = row.edited;
  m.editedAt = row.editedAt;
  m.deliveryStatus = delivery_status_of(row.deliveryStatus);
  return m;
}

// Checks the whole record before building any of it. record_fields() alone would quietly turn a
// bad field into a default, so a record without an ID would pass as one with an empty ID.
std::optional<ChatMessage> ChatMessage::fromPeer(const Json& message) {
  const Json* encrypted = field(message, "encrypted");
  const Json* expiresAt = field(message, "expiresAt");
  // The type of `encrypted` is checked before the body, whose limit depends on it: 5000 units for
  // plaintext, 2 * (28 + 3 * 5000) = 30056 for ciphertext. An absent flag means the plaintext
  // limit. An empty body is allowed.
  bool valid =
      is_non_empty_text(field(message, "id")) && is_non_empty_text(field(message, "senderPeerId")) &&
      is_text(field(message, "senderName")) && is_non_empty_text(field(message, "recipientPeerId")) &&
      is_number_in_int64(field(message, "timestamp")) && (absent(encrypted) || is_boolean(encrypted)) &&
      is_text_of(field(message, "body"), 0, max_received_body_units(flag_of(message, "encrypted"))) &&
      is_optional_text(field(message, "messageType")) && is_optional_text(field(message, "replyTo")) &&
      (absent(expiresAt) || is_number_in_int64(expiresAt));
  if (!valid) return std::nullopt;
  // Leaves edited, editedAt and deliveryStatus at their defaults whatever the peer sent; an absent
  // messageType becomes "text".
  return record_fields(message);
}

Json ChatMessage::toJson() const {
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
  // These three keys appear only when set, and fromRow() reads their absence back as the same
  // defaults.
  if (edited) out["edited"] = true;
  if (editedAt) out["editedAt"] = *editedAt;
  if (deliveryStatus) out["deliveryStatus"] = delivery_status_number(*deliveryStatus);
  return out;
}

// Starts from toJson() and takes keys away, so a field added there also travels to peers unless it
// is erased here. The dropped empty reply and zero expiry lose nothing, since fromPeer() reads
// absent keys as those values.
Json ChatMessage::wireForm() const {
  Json out = toJson();
  out.erase("edited");
  out.erase("editedAt");
  out.erase("deliveryStatus");
  if (replyTo.empty()) out.erase("replyTo");
  if (expiresAt == 0) out.erase("expiresAt");
  return out;
}

}  // namespace tessaryn::client
