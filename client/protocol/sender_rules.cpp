// The table of who may send what; see sender_rules.hpp.
#include "client/protocol/sender_rules.hpp"

#include <array>

#include "client/protocol/handler_context.hpp"
#include "client/runtime/json_fields.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"

namespace tessaryn::client {
namespace {

// Decides whether a peer may send a message by looking up its kind in one table. Each standing
// becomes one bit, and a rule holds the mask of standings its kind accepts. may_send tests that
// mask first; a group co-member must then also pass the rule's scope, which finds the group the
// message concerns and checks it against the groups we hold. The bits follow the order of
// PeerStanding, so the masks are built from the names and not from written numbers.
enum Senders : unsigned {
  kContact = 1u << static_cast<unsigned>(PeerStanding::Contact),
  kOwnDevice = 1u << static_cast<unsigned>(PeerStanding::OwnDevice),
  kGroupCoMember = 1u << static_cast<unsigned>(PeerStanding::GroupCoMember),
  kPending = 1u << static_cast<unsigned>(PeerStanding::Pending),
  kStranger = 1u << static_cast<unsigned>(PeerStanding::Stranger),
};
constexpr unsigned kFriends = kContact | kOwnDevice;
// Blocked has no bit here: the mask is 31 and its shift gives 32, so even the kinds open to anyone
// refuse a blocked peer.
constexpr unsigned kAnyone = kFriends | kGroupCoMember | kPending | kStranger;

// How a message from a group co-member names the group it concerns; that
// group must be one we hold and that lists the sender.
enum class GroupScope {
  None,        // no group: co-members are not among the senders
  Any,         // no group to check (receipts, history sync limited to shared groups)
  ChatGroup,   // a group chat: message.recipientPeerId
  GroupField,  // groupId
  Invitation,  // group.id: announcements and keys of a group we hold
  MessageId,   // the stored message messageId names
  MessageIds,  // the stored messages messageIds name, every one
};

// The scope counts only for group co-members; for a contact or an own device the mask alone
// decides.
struct SenderRule {
  std::string_view type;
  unsigned senders;
  GroupScope scope;
};

// clang-format off
constexpr auto kSenderRules = std::to_array<SenderRule>({
  {"chat",                   kFriends | kGroupCoMember, GroupScope::ChatGroup},
  {"message-delivered",      kFriends | kGroupCoMember, GroupScope::Any},
  {"message-read",           kFriends | kGroupCoMember, GroupScope::Any},
  {"message-reaction",       kFriends | kGroupCoMember, GroupScope::MessageId},
  {"message-edit",           kFriends | kGroupCoMember, GroupScope::MessageId},
  {"message-deleted",        kFriends | kGroupCoMember, GroupScope::MessageIds},
  {"set-disappearing-timer", kFriends,                  GroupScope::None},
  {"typing",                 kFriends,                  GroupScope::None},
  {"presence",               kAnyone,                   GroupScope::Any},
  {"contact-request",        kAnyone,                   GroupScope::Any},
  {"contact-response",       kAnyone,                   GroupScope::Any},
  {"key-exchange",           kAnyone,                   GroupScope::Any},
  {"key-rotated",            kFriends,                  GroupScope::None},
  {"group-invite",           kFriends | kGroupCoMember, GroupScope::Invitation},
  {"group-member-removed",   kFriends | kGroupCoMember, GroupScope::GroupField},
  {"group-leave",            kFriends | kGroupCoMember, GroupScope::GroupField},
  {"sync-request",           kFriends | kGroupCoMember, GroupScope::Any},
  {"sync-response",          kFriends | kGroupCoMember, GroupScope::Any},
  // Any peer's link opens with it; for another identity it starts history sync.
  {"cr-sync-request",        kFriends | kGroupCoMember, GroupScope::Any},
  {"cr-sync-response",       kOwnDevice,                GroupScope::None},
  {"cr-sync-push",           kOwnDevice,                GroupScope::None},
  {"known-servers",          kFriends,                  GroupScope::None},
  {"file-offer",             kFriends,                  GroupScope::None},
  {"file-accept",            kFriends,                  GroupScope::None},
  {"file-chunk",             kFriends,                  GroupScope::None},
  {"dir-offer",              kFriends,                  GroupScope::None},
  {"file-request",           kFriends,                  GroupScope::None},
  {"resume-transfer",        kFriends,                  GroupScope::None},
  {"resume-accept",          kFriends,                  GroupScope::None},
  {"resume-reject",          kFriends,                  GroupScope::None},
  {"call-offer",             kFriends,                  GroupScope::None},
  {"call-answer",            kFriends,                  GroupScope::None},
  {"call-end",               kFriends,                  GroupScope::None},
  {"screen-share",           kFriends,                  GroupScope::None},
});
// clang-format on

const SenderRule* find_rule(std::string_view type) {
  // A type without a row yields null, which may_send treats as a refusal, so a new kind stays
  // closed until it is added to the table.
  for (const SenderRule& rule : kSenderRules)
    if (rule.type == type) return &rule;
  return nullptr;
}

// Reads a text one level down, such as group.id. The result points into the message and is valid
// only while that message lives; null means that the object or the text is absent or of another
// type.
const std::string* text_at(const Json& message, std::string_view object, std::string_view name) {
  const Json* inner = field(message, object);
  const Json* value = inner ? field(*inner, name) : nullptr;
  return is_text(value) ? &value->get_ref<const std::string&>() : nullptr;
}

// Both the sender and we must be listed in the group. A null group ID, or a local peer ID not yet
// known, gives false.
bool in_shared_group(const HandlerContext& ctx, const std::string* groupId, const std::string& peerId) {
  return groupId && ctx.localPeerId && ctx.groups.isMember(*groupId, peerId) &&
         ctx.groups.isMember(*groupId, *ctx.localPeerId);
}

// The group comes from our stored copy and not from the sender's message, so a peer cannot name a
// group of its choice. An ID we have not stored is refused.
bool message_in_shared_group(const HandlerContext& ctx, const Json& id, const std::string& peerId) {
  if (!id.is_string()) return false;
  MessagePtr stored = ctx.messages.get(id.get_ref<const std::string&>());
  // The pointer refers into the stored message, which `stored` holds through the call.
  return stored && in_shared_group(ctx, &stored->recipientPeerId.str(), peerId);
}

bool in_scope(const HandlerContext& ctx, GroupScope scope, const std::string& peerId, const Json& message) {
  switch (scope) {
    case GroupScope::None:
      // A second bar: a row that admits co-members but keeps this scope still refuses them.
      return false;
    case GroupScope::Any:
      return true;
    case GroupScope::ChatGroup:
      return in_shared_group(ctx, text_at(message, "message", "recipientPeerId"), peerId);
    case GroupScope::GroupField: {
      const Json* groupId = field(message, "groupId");
      return in_shared_group(ctx, is_text(groupId) ? &groupId->get_ref<const std::string&>() : nullptr,
                             peerId);
    }
    case GroupScope::Invitation:
      return in_shared_group(ctx, text_at(message, "group", "id"), peerId);
    case GroupScope::MessageId:
      // `at` throws when the field is missing, so the field check must come before may_send.
      return message_in_shared_group(ctx, message.at("messageId"), peerId);
    case GroupScope::MessageIds:
      // One ID outside a shared group refuses the whole message, not just that ID; an empty list
      // passes.
      for (const Json& id : message.at("messageIds"))
        if (!message_in_shared_group(ctx, id, peerId)) return false;
      return true;
  }
  return false;
}

}  // namespace

bool may_send(const HandlerContext& ctx, PeerStanding standing, const std::string& peerId,
              std::string_view type, const Json& message) {
  const SenderRule* rule = find_rule(type);
  // For "chat" the mask is 7 (contact 1, own device 2, co-member 4). A stranger's bit is 16, so
  // the result is 0 and the message is refused; a co-member passes here and goes on to the scope
  // check.
  if (!rule || !(rule->senders & (1u << static_cast<unsigned>(standing)))) return false;
  return standing != PeerStanding::GroupCoMember || in_scope(ctx, rule->scope, peerId, message);
}

}  // namespace tessaryn::client
