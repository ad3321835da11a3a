// The message commands: storing, listing, editing and deleting chat messages,
// their delivery status, and the list of deleted message IDs.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/app/core.hpp"
#include "core/app/registry.hpp"

namespace tessaryn::db {

// One ChatMessageRow as a listing reads it, for in-process callers that
// want no JSON: the texts view the current row and last only for the call.
struct ChatMessageRow {
  std::string_view id;
  std::string_view senderPeerId;
  std::string_view senderName;
  std::string_view recipientPeerId;
  std::string_view body;
  int64_t timestamp;
  bool encrypted;
  std::string_view messageType;
  std::string_view replyTo;
  bool edited;
  int64_t editedAt;
  int32_t deliveryStatus;
  int64_t expiresAt;
};
using ChatMessageRowFn = std::function<void(const ChatMessageRow&)>;

// The typed forms of the commands of the same name: each row goes to `row`
// as it is read. A failure (the commands' texts) comes after the rows read
// before it, which the caller drops.
Result<void> db_get_all_messages(Core& core, const ChatMessageRowFn& row);
// The rows newer than lastId and, older or not, those whose IDs `ids` lists
// (a JSON array of texts): what a synchronisation may have added.
Result<void> db_get_messages_since_or_listed(Core& core, std::string_view lastId, std::string_view ids,
                                             const ChatMessageRowFn& row);

void register_message_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
