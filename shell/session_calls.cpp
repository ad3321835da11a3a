// The session's operations on the bridge; see session_calls.hpp.
#include "shell/session_calls.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessaryn {
namespace {

using client::Session;
using client::Task;

// An argument name as a template argument.
template <std::size_t N>
struct Key {
  constexpr Key(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit by design
  char text[N];
};

template <class T>
concept Awaitable = requires {
  typename T::promise_type;
};

// What an operation gave back, as the call's result.
Json answer_of(std::string value) { return Json(std::move(value)); }
Json answer_of(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// An operation whose arguments are all texts, named by Keys in the order the
// member function takes them; its value (or null) is the result, a refusal
// (an awaited Result that failed) the error.
template <auto Operation, Key... Keys>
Task<Result<Json>> with_texts(Session& session, const CallArgs& args, const client::Watch&) {
  std::array<Result<std::string>, sizeof...(Keys)> values{args.text(Keys.text)...};
  for (auto& value : values)
    if (!value) co_return std::move(value).take_error();
  auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (session.*Operation)(*values[I]...);
  };
  const auto all = std::make_index_sequence<sizeof...(Keys)>();
  using Returned = decltype(invoke(all));
  if constexpr (std::is_void_v<Returned>) {
    invoke(all);
    co_return Json(nullptr);
  } else if constexpr (Awaitable<Returned>) {
    auto done = co_await invoke(all);
    if (!done) co_return std::move(done).take_error();
    if constexpr (std::is_same_v<decltype(done), Result<void>>)
      co_return Json(nullptr);
    else
      co_return answer_of(*done);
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
  if (auto error = first_error(peerId, text, replyTo)) co_return *error;
  auto sent = co_await session.sendChatMessage(*peerId, *text, *replyTo);
  if (!sent) co_return std::move(sent).take_error();
  co_return answer_of(*sent);
}

Task<Result<Json>> send_typing_indicator(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto typing = args.flag("typing");
  if (auto error = first_error(peerId, typing)) co_return *error;
  session.sendTypingIndicator(*peerId, *typing);
  co_return Json(nullptr);
}

Task<Result<Json>> create_group(Session& session, const CallArgs& args, const client::Watch&) {
  auto name = args.text("name");
  auto members = args.texts("memberPeerIds");
  if (auto error = first_error(name, members)) co_return *error;
  auto group = co_await session.createGroup(*name, *members);
  if (!group) co_return std::move(group).take_error();
  co_return group->toJson();
}

Task<Result<Json>> send_group_message(Session& session, const CallArgs& args, const client::Watch&) {
  auto groupId = args.text("groupId");
  auto text = args.text("text");
  auto replyTo = args.optionalText("replyTo");
  if (auto error = first_error(groupId, text, replyTo)) co_return *error;
  auto sent = co_await session.sendGroupMessage(*groupId, *text, *replyTo);
  if (!sent) co_return std::move(sent).take_error();
  co_return answer_of(*sent);
}

// `files`, when given: the entries to offer, each {name, path, size}.
Result<std::optional<std::vector<client::SharedFile>>> shared_files(const CallArgs& args) {
  auto list = args.optionalArray("files");
  if (!list) return std::move(list).take_error();
  if (!*list) return std::optional<std::vector<client::SharedFile>>();
  std::vector<client::SharedFile> files;
  for (const Json& entry : **list) {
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
  auto offered = co_await session.sendDirOffer(*peerId, *path, std::move(*files));
  if (!offered) co_return std::move(offered).take_error();
  co_return answer_of(*offered);
}

Task<Result<Json>> respond_to_contact_request(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto accepted = args.flag("accepted");
  if (auto error = first_error(peerId, accepted)) co_return *error;
  Result<void> answered = co_await session.respondToContactRequest(*peerId, *accepted);
  if (!answered) co_return std::move(answered).take_error();
  co_return Json(nullptr);
}

const std::array<std::pair<const char*, SessionCall>, 28> kSessionCalls{{
    {"session.state", state},
    {"session.getPeerPresence", with_texts<&Session::getPeerPresence, "peerId">},
    {"session.getPeerX25519Key", with_texts<&Session::getPeerX25519Key, "peerId">},
    {"session.switchNode", with_texts<&Session::switchNode, "url">},
    {"session.dismissKeyWarning", with_texts<&Session::dismissKeyWarning, "peerId">},
    {"session.dismissKeyRotation", with_texts<&Session::dismissKeyRotation, "peerId">},
    {"session.broadcastKeyRotation",
     with_texts<&Session::broadcastKeyRotation, "oldPublicKey", "newPublicKey", "signature">},
    {"session.sendChatMessage", send_chat_message},
    {"session.sendTypingIndicator", send_typing_indicator},
    {"session.sendReadReceipts", with_texts<&Session::sendReadReceipts, "peerId">},
    {"session.sendGroupReadReceipts", with_texts<&Session::sendGroupReadReceipts, "groupId">},
    {"session.retryMessage", with_texts<&Session::retryMessage, "peerId", "messageId">},
    {"session.sendReaction", with_texts<&Session::sendReaction, "peerId", "messageId", "emoji">},
    {"session.sendEditMessage", with_texts<&Session::sendEditMessage, "peerId", "messageId", "newText">},
    {"session.sendDeleteMessage", with_texts<&Session::sendDeleteMessage, "peerId", "messageId">},
    {"session.createGroup", create_group},
    {"session.sendGroupMessage", send_group_message},
    {"session.sendGroupReaction", with_texts<&Session::sendGroupReaction, "groupId", "messageId", "emoji">},
    {"session.sendGroupEditMessage",
     with_texts<&Session::sendGroupEditMessage, "groupId", "messageId", "newText">},
    {"session.sendGroupDeleteMessage", with_texts<&Session::sendGroupDeleteMessage, "groupId", "messageId">},
    {"session.removeGroupMember", with_texts<&Session::removeGroupMember, "groupId", "peerId">},
    {"session.leaveGroup", with_texts<&Session::leaveGroup, "groupId">},
    {"session.sendContactRequest", with_texts<&Session::sendContactRequest, "peerId">},
    {"session.respondToContactRequest", respond_to_contact_request},
    {"session.sendFileOffer", with_texts<&Session::sendFileOffer, "peerId", "path">},
    {"session.sendDirOffer", send_dir_offer},
    {"session.acceptFileOffer", with_texts<&Session::acceptFileOffer, "peerId", "fileId">},
    {"session.requestFileFromDir", with_texts<&Session::requestFileFromDir, "peerId", "dirId", "fileName">},
}};

Task<Result<Json>> run_session_call(SessionHost& host, std::string name, SessionCall call, Json json) {
  co_await host.setUp();
  Session* session = host.session();
  if (!session) co_return fail(kNoSessionError);
  const CallArgs args(name, json);
  co_return co_await call(*session, args, host.sessionAlive());
}

}  // namespace

void add_session_call(BridgeCalls& calls, SessionHost& host, std::string name, SessionCall call) {
  calls.addFacility(
      name, [&host, name, call](Json args) { return run_session_call(host, name, call, std::move(args)); });
}

void add_session_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& [name, call] : kSessionCalls) add_session_call(calls, host, name, call);
}

}  // namespace tessaryn
