// ChatMessage: the in-memory record of one message, shared by every index of
// the message store (an edit is seen by every holder), and its JSON forms:
// the payload of db_add_message, the rows the listing commands answer, and
// the record a peer sends (checked field by field, never trusted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/stores/delivery_status.hpp"
#include "client/stores/shared_text.hpp"
#include "client/stores/small_text.hpp"
#include "core/app/json.hpp"
#include "core/db/message_commands.hpp"

namespace tessaryn::client {

// Plaintext bound of a message or an edit, in UTF-16 code units.
inline constexpr std::size_t kMaxMessageBodyUnits = 5000;
// An encrypted body is the hex text of a sealed box (12-byte nonce, 16-byte
// tag) around at most 3 UTF-8 bytes per unit of plaintext, so a message at
// the plaintext bound still fits.
inline constexpr std::size_t kMaxEncryptedBodyUnits = 2 * (28 + 3 * kMaxMessageBodyUnits);

// The longest body (or edited body) a received message may carry.
constexpr std::size_t max_received_body_units(bool encrypted) {
  return encrypted ? kMaxEncryptedBodyUnits : kMaxMessageBodyUnits;
}

// The repeating texts (peer IDs, names, types, the answered ID) are shared
// between records, the ID sits in the record itself, and flags and counts
// sit together at the end: with a 200-byte body a record costs about 450
// bytes where plain strings cost twice that.
struct ChatMessage {
  SmallText id;  // ULID, held in place
  SharedText senderPeerId;
  SharedText senderName;
  SharedText recipientPeerId;  // a peer ID, or a group ID
  std::string body;            // plaintext or ciphertext hex
  SharedText messageType = "text";
  SharedText replyTo;          // empty: answers none
  std::int64_t timestamp = 0;  // ms
  std::int64_t expiresAt = 0;  // ms; 0 never
  std::optional<std::int64_t> editedAt;
  std::optional<DeliveryStatus> deliveryStatus;  // loaded rows only
  bool encrypted = false;
  bool edited = false;

  // Missing keys, nulls and values of another type take their defaults.
  static ChatMessage fromRow(const Json& row);
  // A row of a listing's typed form.
  static ChatMessage fromRow(const db::ChatMessageRow& row);
  // The record a peer sent, or nothing when a field breaks its rule: `id`,
  // `senderPeerId` and `recipientPeerId` non-empty texts, `senderName` a
  // text, `body` a text within max_received_body_units, `timestamp` a
  // number; `encrypted` a boolean, `messageType` and `replyTo` texts and
  // `expiresAt` a number where present (null counts as absent). Fields a
  // peer has no say in (edited, delivery status) are not taken over.
  static std::optional<ChatMessage> fromPeer(const Json& message);
  Json toJson() const;
  // The record as it travels to a peer: no store-only fields, no empty
  // reply, no expiry this side never sets.
  Json wireForm() const;
};

using MessagePtr = std::shared_ptr<ChatMessage>;

}  // namespace tessaryn::client
