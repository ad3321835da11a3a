// GroupMessaging: the local user's side of groups — creation with a fresh
// key and an invitation for every linked member, group messages under the
// group key broadcast to every member with an open link, reactions, edits
// and deletions for all members, member removal with key rotation, and
// leaving — and the handlers of the removal and leave notices (a removal
// counts only when the group's creator sends it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/runtime/task.hpp"
#include "client/stores/group_store.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class DirectMessaging;
class Dispatcher;
struct HandlerContext;

class GroupMessaging {
 public:
  GroupMessaging(HandlerContext& ctx, DirectMessaging& direct) : ctx_(ctx), direct_(direct) {}

  // Fails with "no identity" when no identity is unlocked, and on a member
  // that is no peer ID.
  Task<Result<Group>> createGroup(std::string name, std::vector<std::string> memberPeerIds);
  // The new message's ID; nothing without an identity or for an unknown group.
  Task<Result<std::optional<std::string>>> sendGroupMessage(std::string groupId, std::string text,
                                                            std::optional<std::string> replyTo);
  void sendGroupReaction(const std::string& groupId, const std::string& messageId, const std::string& emoji);
  Task<Result<void>> sendGroupEditMessage(std::string groupId, std::string messageId, std::string newText);
  void sendGroupDeleteMessage(const std::string& groupId, const std::string& messageId);
  Task<Result<void>> removeGroupMember(std::string groupId, std::string peerId);
  void leaveGroup(const std::string& groupId);

  // Sends the message on the open link of every member but the local user;
  // false for an unknown group or when no send happened.
  bool broadcast(const std::string& groupId, const Json& message);

 private:
  HandlerContext& ctx_;
  DirectMessaging& direct_;
};

Task<void> handle_group_member_removed(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_group_leave(HandlerContext& ctx, std::string peerId, Json message);
// The slots of "group-invite", "group-member-removed" and "group-leave".
void register_group_handlers(Dispatcher& dispatcher);

}  // namespace tessaryn::client
