// The session's changes as bridge events; see bridge_events.hpp.
#include "shell/bridge_events.hpp"

#include <chrono>

#include "core/app/bounded_json.hpp"
#include "shell/store_calls.hpp"

namespace tessaryn {
namespace {

// Collects a session's changes and broadcasts them as named events. attach() subscribes to the
// session's observables; most callbacks only set a flag and call schedule(), whose zero-delay
// timer runs flush() once to send what is flagged. File transfers have a slower timer of their
// own, while session, update, notification and contactRequest events go out at once. The timers'
// handlers use session_ without a null test, which holds because attach() cancels both before it
// changes the pointer.
constexpr std::string_view kGroupPrefix = "group:";

}  // namespace

BridgeEvents::BridgeEvents(Broadcast broadcast, DesktopNotifier& notifier, UpdateNotice& updates)
    : broadcast_(std::move(broadcast)), notifier_(notifier) {
  unsubscribeUpdates_ = updates.observable.subscribe([this, &updates] { emit("update", updates.current()); });
}

// attach(nullptr) still emits a last session event with running false, so the broadcast function
// must be usable until this returns.
BridgeEvents::~BridgeEvents() {
  unsubscribeUpdates_();
  attach(nullptr);
}

void BridgeEvents::attach(client::Session* session) {
  // The old subscriptions and timers go first, so that nothing from the former session can set
  // flags or flush into the new one. Changes not yet sent are dropped with the flags.
  for (auto& unsubscribe : unsubscribes_) unsubscribe();
  unsubscribes_.clear();
  flush_.cancel();
  filesFlush_.cancel();
  state_ = contacts_ = groups_ = unread_ = reactions_ = allConversations_ = false;
  conversations_.clear();
  // Null means nothing announced yet, so the first flush compares the new session's values with
  // null, not with those of the session before.
  typing_ = keyWarnings_ = Json();
  requestsSeen_.clear();
  session_ = session;
  // Sent before subscribing, so clients hear that a session runs before they get its other events.
  emit("session", Json{{"running", session != nullptr}});
  if (!session) return;

  unsubscribes_.push_back(session->stateObservable.subscribe([this] {
    state_ = true;
    schedule();
  }));
  unsubscribes_.push_back(session->messages().observable.subscribe([this] { messagesChanged(); }));
  unsubscribes_.push_back(session->messages().unread_observable.subscribe([this] {
    unread_ = true;
    schedule();
  }));
  unsubscribes_.push_back(session->reactions().observable.subscribe([this] {
    reactions_ = true;
    schedule();
  }));
  unsubscribes_.push_back(session->contacts().observable.subscribe([this] { contactsChanged(); }));
  unsubscribes_.push_back(session->groups().observable.subscribe([this] {
    groups_ = true;
    schedule();
  }));
  unsubscribes_.push_back(session->filesObservable.subscribe([this] {
    // The first change starts the timer and later ones do not push it back: changes at 0, 100 and
    // 240 ms give one event at about 250 ms, holding the state of that moment.
    if (!filesFlush_.pending()) filesFlush_ = client::Timer::after(kFilesInterval, [this] { flushFiles(); });
  }));
  // Requests already pending at the start count as seen, so they are not announced as new.
  for (const auto& contact : session->contacts().pendingIncoming()) requestsSeen_.insert(contact.peerId);
  notifier_.fill(session->notifications(), [this](Json data) { emit("notification", std::move(data)); });
}

void BridgeEvents::messagesChanged() {
  // Without a set of keys it is unknown which conversations changed, so all of them are marked.
  const auto& keys = session_->messages().changedConversations();
  if (keys)
    conversations_.insert(keys->begin(), keys->end());
  else
    allConversations_ = true;
  schedule();
}

// A pending incoming request seen for the first time is announced on its own.
void BridgeEvents::contactsChanged() {
  contacts_ = true;
  std::set<std::string> pending;
  for (const auto& contact : session_->contacts().pendingIncoming()) {
    pending.insert(contact.peerId);
    if (!requestsSeen_.contains(contact.peerId)) {
      emit("contactRequest", Json{{"peerId", contact.peerId}, {"displayName", contact.displayName}});
    }
  }
  // Replaced, not merged: a request that disappears and later comes back is announced again.
  requestsSeen_ = std::move(pending);
  schedule();
}

void BridgeEvents::schedule() {
  // A flush that is already pending will pick up the new flags too, so further changes need no
  // timer.
  if (!flush_.pending()) flush_ = client::Timer::after(std::chrono::milliseconds(0), [this] { flush(); });
}

void BridgeEvents::flush() {
  client::Session& session = *session_;
  // Each exchange clears its flag before the event is built, so a change raised while emitting is
  // kept for the next flush.
  if (std::exchange(state_, false)) {
    Json state = session.state();
    emit("session.state", state);
    // Typing and key warnings are part of the state but also have events of their own, sent only
    // when their value differs from the last one announced.
    if (state["typingPeerIds"] != typing_) {
      typing_ = state["typingPeerIds"];
      emit("typing", Json{{"peerIds", typing_}});
    }
    if (state["keyWarnings"] != keyWarnings_) {
      keyWarnings_ = state["keyWarnings"];
      emit("keyWarnings", keyWarnings_);
    }
  }
  if (allConversations_ || !conversations_.empty()) {
    // Without an identity this is empty, the two halves of a key cannot be told apart, and the
    // event below says "all".
    const std::string local = session.identity() ? session.identity()->publicKey : std::string();
    Json peers = Json::array();
    Json groups = Json::array();
    for (const std::string& key : conversations_) {
      if (key.starts_with(kGroupPrefix)) {
        groups.push_back(key.substr(kGroupPrefix.size()));
        continue;
      }
      // Other keys join two peers with a colon: for "A:B" the event names B when the local peer is
      // A, and A when it is B.
      const auto colon = key.find(':');
      const std::string first = key.substr(0, colon);
      const std::string second = key.substr(colon + 1);
      // A key without the local peer belongs to a group message, announced by its group.
      if (first == local)
        peers.push_back(second);
      else if (second == local)
        peers.push_back(first);
    }
    emit("messages",
         Json{{"all", allConversations_ || local.empty()}, {"peerIds", peers}, {"groupIds", groups}});
    allConversations_ = false;
    conversations_.clear();
  }
  if (std::exchange(unread_, false)) emit("messages.unread", unread_counts(session));
  // Carries no data and only signals that reactions changed, unlike its neighbours, which send the
  // current records.
  if (std::exchange(reactions_, false)) emit("reactions", Json::object());
  if (std::exchange(contacts_, false)) emit("contacts", contact_records(session));
  if (std::exchange(groups_, false)) emit("groups", group_records(session));
}

void BridgeEvents::flushFiles() { emit("files", session_->filesState()); }

void BridgeEvents::emit(const std::string& name, Json data) {
  broadcast_(dump_json(Json{{"event", name}, {"data", std::move(data)}}));
}

}  // namespace tessaryn
