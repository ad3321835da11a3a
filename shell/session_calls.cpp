// The session's operations on the bridge; see session_calls.hpp.
#include "shell/session_calls.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "client/session/contact_requests.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/session/group_messaging.hpp"

namespace tessaryn {
namespace {

using client::ContactRequests;
using client::DirectMessaging;
using client::FileTransferManager;
using client::GroupMessaging;
using client::PeerKeys;
using client::Session;
using client::Task;

// An argument name as a template argument.
template <std::size_t N>
struct Key {
  // N counts the closing zero, so `text` stays a C string: "url" gives N = 4 and all four
  // characters are copied.
  constexpr Key(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit by design
  char text[N];
};

// Looks for a coroutine's promise_type, not for await_ready and its kin. An awaitable without one
// would be taken for a plain value by with_texts.
template <class T>
concept Awaitable = requires {
  typename T::promise_type;
};

// What an operation gave back, as the call's result.
Json answer_of(std::string value) { return Json(std::move(value)); }
// Also reached for a Result holding an optional text, so "succeeded without a value" becomes null
// and not an error.
Json answer_of(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A refusal as the error, a value (or null) as the result.
template <class T>
Result<Json> answer_of(Result<T> done) {
  if (!done) return std::move(done).take_error();
  // A void result has nothing to dereference, so that branch must not be compiled for it. The
  // inner call finds the two overloads above because they are declared earlier: lookup by argument
  // searches std for these types, not this namespace. Another value type needs its own overload up
  // there.
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return answer_of(*done);
}

// The session itself, for the operations that span its units.
Session& whole(Session& session) { return session; }

// An operation of the unit that `Unit` reaches from the session (an accessor,
// or `whole`), whose arguments are all texts, named by Keys in the order the
// member function takes them; its value (or null) is the result, a refusal
// (a Result that failed, awaited or not) the error.
template <auto Unit, auto Operation, Key... Keys>
Task<Result<Json>> with_texts(Session& session, const CallArgs& args, const client::Watch&) {
  // The braces evaluate in order and read every argument before one is judged; the loop then
  // reports the first failure in the order of Keys. The operation has not been touched by then.
  std::array<Result<std::string>, sizeof...(Keys)> values{args.text(Keys.text)...};
  for (auto& value : values)
    if (!value) co_return std::move(value).take_error();
  // std::invoke calls a member accessor such as &Session::files and the free function `whole` in
  // the same way.
  auto& unit = std::invoke(Unit, session);
  // Spreads the array over the parameters: for "session.retryMessage" values[0] is peerId and
  // values[1] is messageId, giving retryMessage(peerId, messageId). The texts are passed from this
  // coroutine's frame, so they stay alive while the operation is awaited.
  auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::invoke(Operation, unit, *values[I]...);
  };
  const auto all = std::make_index_sequence<sizeof...(Keys)>();
  using Returned = decltype(invoke(all));
  // Returned is the type before awaiting, so an operation giving a Task takes the second branch
  // whatever the Task yields. Void comes first because it could not be handed to answer_of.
  if constexpr (std::is_void_v<Returned>) {
    invoke(all);
    co_return Json(nullptr);
  } else if constexpr (Awaitable<Returned>) {
    // Neither the session nor the unit is used after this wait, which is why the watch goes unread
    // and unnamed here. Code added after it that touches them must check the watch first.
    co_return answer_of(co_await invoke(all));
  } else {
    co_return answer_of(invoke(all));
  }
}

Task<Result<Json>> state(Session& session, const CallArgs&, const client::Watch&) {
  co_return session.state();
}

Task<Result<Json>> send_chat_message(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto text = args.text("text");
  auto replyTo = args.optionalText("replyTo");
  // first_error comes before any dereference, and the order of its arguments decides which error
  // the page sees when several are wrong.
  if (auto error = first_error(peerId, text, replyTo)) co_return *error;
  auto sent = co_await session.messaging().sendChatMessage(*peerId, *text, *replyTo);
  if (!sent) co_return std::move(sent).take_error();
  co_return answer_of(*sent);
}

// Written out because `typing` is a flag, which with_texts cannot read. Nothing is awaited, so
// null tells the page that the arguments were good and the call was made, no more.
Task<Result<Json>> send_typing_indicator(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto typing = args.flag("typing");
  if (auto error = first_error(peerId, typing)) co_return *error;
  session.messaging().sendTypingIndicator(*peerId, *typing);
  co_return Json(nullptr);
}

// The member list is an array of texts, so this does not fit with_texts either. The answer is the
// whole new group as JSON, which spares the page a second call for it.
Task<Result<Json>> create_group(Session& session, const CallArgs& args, const client::Watch&) {
  auto name = args.text("name");
  auto members = args.texts("memberPeerIds");
  if (auto error = first_error(name, members)) co_return *error;
  auto group = co_await session.groupMessaging().createGroup(*name, *members);
  if (!group) co_return std::move(group).take_error();
  co_return group->toJson();
}

Task<Result<Json>> send_group_message(Session& session, const CallArgs& args, const client::Watch&) {
  auto groupId = args.text("groupId");
  auto text = args.text("text");
  auto replyTo = args.optionalText("replyTo");
  if (auto error = first_error(groupId, text, replyTo)) co_return *error;
  auto sent = co_await session.groupMessaging().sendGroupMessage(*groupId, *text, *replyTo);
  if (!sent) co_return std::move(sent).take_error();
  co_return answer_of(*sent);
}

// `files`, when given: the entries to offer, each {name, path, size}.
Result<std::optional<std::vector<client::SharedFile>>> shared_files(const CallArgs& args) {
  auto list = args.optionalArray("files");
  if (!list) return std::move(list).take_error();
  // An absent list and an empty one stay apart: without `files` the optional is empty, while
  // `files: []` runs no loop turn and gives an optional holding an empty vector.
  if (!*list) return std::optional<std::vector<client::SharedFile>>();
  std::vector<client::SharedFile> files;
  for (const Json& entry : **list) {
    // The order matters: value() throws on anything but an object, and its null default makes a
    // missing field fail the same test as one of the wrong type. `size` is indexed last, when it
    // is known to be there and an integer. Zero passes, 1.5 does not, and 9223372036854775808
    // turns negative as int64 and is refused. One bad entry refuses the whole list.
    if (!entry.is_object() || !entry.value("name", Json()).is_string() ||
        !entry.value("path", Json()).is_string() || !entry.value("size", Json()).is_number_integer() ||
        entry["size"].get<std::int64_t>() < 0)
      return args.bad("files", "an array of {name, path, size}");
    files.push_back({entry["name"].get<std::string>(), entry["path"].get<std::string>(),
                     entry["size"].get<std::int64_t>()});
  }
  return std::optional<std::vector<client::SharedFile>>(std::move(files));
}

Task<Result<Json>> send_dir_offer(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto path = args.text("path");
  auto files = shared_files(args);
  if (auto error = first_error(peerId, path, files)) co_return *error;
  // The list is moved, not copied, since it can be long and is not needed again here.
  auto offered = co_await session.sendDirOffer(*peerId, *path, std::move(*files));
  if (!offered) co_return std::move(offered).take_error();
  co_return answer_of(*offered);
}

Task<Result<Json>> respond_to_contact_request(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto accepted = args.flag("accepted");
  if (auto error = first_error(peerId, accepted)) co_return *error;
  // Neither the session nor its units are used once this wait is over; just the outcome is.
  Result<void> answered = co_await session.respondToContactRequest(*peerId, *accepted);
  if (!answered) co_return std::move(answered).take_error();
  co_return Json(nullptr);
}

// A new operation whose arguments are all texts needs just a row here. Its keys must follow the
// parameter order of the member function: as all of them are texts, two swapped keys still compile
// and send the values to the wrong parameters.
const auto kSessionCalls = std::to_array<std::pair<const char*, SessionCall>>({
    {"session.state", state},
    {"session.getPeerPresence", with_texts<whole, &Session::getPeerPresence, "peerId">},
    {"session.getPeerX25519Key", with_texts<&Session::peerKeys, &PeerKeys::getPeerX25519Key, "peerId">},
    {"session.switchNode", with_texts<whole, &Session::switchNode, "url">},
    {"session.dismissKeyWarning", with_texts<&Session::peerKeys, &PeerKeys::dismissKeyWarning, "peerId">},
    {"session.dismissKeyRotation", with_texts<&Session::peerKeys, &PeerKeys::dismissKeyRotation, "peerId">},
    {"session.broadcastKeyRotation", with_texts<&Session::peerKeys, &PeerKeys::broadcastKeyRotation,
                                                "oldPublicKey", "newPublicKey", "signature">},
    {"session.sendChatMessage", send_chat_message},
    {"session.sendTypingIndicator", send_typing_indicator},
    {"session.sendReadReceipts",
     with_texts<&Session::messaging, &DirectMessaging::sendReadReceipts, "peerId">},
    {"session.sendGroupReadReceipts",
     with_texts<&Session::messaging, &DirectMessaging::sendGroupReadReceipts, "groupId">},
    {"session.retryMessage",
     with_texts<&Session::messaging, &DirectMessaging::retryMessage, "peerId", "messageId">},
    {"session.sendReaction",
     with_texts<&Session::messaging, &DirectMessaging::sendReaction, "peerId", "messageId", "emoji">},
    {"session.sendEditMessage",
     with_texts<&Session::messaging, &DirectMessaging::sendEditMessage, "peerId", "messageId", "newText">},
    {"session.sendDeleteMessage",
     with_texts<&Session::messaging, &DirectMessaging::sendDeleteMessage, "peerId", "messageId">},
    {"session.createGroup", create_group},
    {"session.sendGroupMessage", send_group_message},
    {"session.sendGroupReaction", with_texts<&Session::groupMessaging, &GroupMessaging::sendGroupReaction,
                                             "groupId", "messageId", "emoji">},
    {"session.sendGroupEditMessage",
     with_texts<&Session::groupMessaging, &GroupMessaging::sendGroupEditMessage, "groupId", "messageId",
                "newText">},
    {"session.sendGroupDeleteMessage",
     with_texts<&Session::groupMessaging, &GroupMessaging::sendGroupDeleteMessage, "groupId", "messageId">},
    {"session.removeGroupMember",
     with_texts<&Session::groupMessaging, &GroupMessaging::removeGroupMember, "groupId", "peerId">},
    {"session.leaveGroup", with_texts<&Session::groupMessaging, &GroupMessaging::leaveGroup, "groupId">},
    {"session.sendContactRequest",
     with_texts<&Session::contactRequests, &ContactRequests::sendContactRequest, "peerId">},
    {"contacts.remove", with_texts<&Session::contactRequests, &ContactRequests::removeContact, "peerId">},
    {"contacts.block", with_texts<&Session::contactRequests, &ContactRequests::block, "peerId">},
    {"contacts.unblock", with_texts<&Session::contactRequests, &ContactRequests::unblock, "peerId">},
    {"session.respondToContactRequest", respond_to_contact_request},
    {"session.sendFileOffer", with_texts<whole, &Session::sendFileOffer, "peerId", "path">},
    {"session.sendDirOffer", send_dir_offer},
    {"session.acceptFileOffer",
     with_texts<&Session::files, &FileTransferManager::acceptOffer, "peerId", "fileId">},
    {"session.requestFileFromDir",
     with_texts<&Session::files, &FileTransferManager::requestFromDir, "peerId", "dirId", "fileName">},
});

// The name and the JSON are taken by value because this coroutine can wait long after the bridge's
// call has returned; its frame then owns them. The host is a reference and has to outlive the
// call.
Task<Result<Json>> run_session_call(SessionHost& host, std::string name, SessionCall call, Json json) {
  // The session is fetched after this wait, not before, since it may have ended or been replaced
  // in the meantime.
  co_await host.setUp();
  Session* session = host.session();
  if (!session) co_return fail(kNoSessionError);
  const CallArgs args(name, json);
  // sessionAlive() reads the lifetime, which exists while a session does, so it must stay behind
  // the null check. The watch is a temporary, yet it lives until the awaited call is done, as do
  // `args` and what it was built from.
  co_return co_await call(*session, args, host.sessionAlive());
}

}  // namespace

// The lambda keeps its own name and function pointer and copies the name into each run, so calls
// waiting at the same time share neither. `host` is held by reference and must outlive `calls`.
void add_session_call(BridgeCalls& calls, SessionHost& host, std::string name, SessionCall call) {
  calls.addFacility(
      name, [&host, name, call](Json args) { return run_session_call(host, name, call, std::move(args)); });
}

void add_session_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& [name, call] : kSessionCalls) add_session_call(calls, host, name, call);
}

}  // namespace tessaryn
