// The dispatcher through its public surface: texts in, handler slots, the
// call signal, log lines and counters out.
#include "client/protocol/dispatcher.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/protocol/peer_standing.hpp"
#include "client/protocol/wire.hpp"
#include "client/stores/message_store.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/session/handler_fixture.hpp"

namespace tessaryn::test {
namespace {

using client::Task;

// Eight telling characters and 56 filler ones make 64. The log lines show the first eight, so the
// IDs must differ there for a line to be matched to its peer.
const std::string kPeer = "ab12cd34" + std::string(56, 'e');
const std::string kOtherPeer = "99887766" + std::string(56, 'f');
const std::string kLocalPeer = "0123abcd" + std::string(56, '1');
// 32 and 32 digits make the 64 that a 32-byte key takes in hex. The upper-case half checks that
// both letter cases pass, and substr(1) yields the 63-digit key that must be refused.
const std::string kHexKey = std::string(32, 'A') + std::string(32, '7');

// Kinds whose handlers live in slots (the call kinds go to onCallSignal).
const std::vector<std::string> kSlotKinds = {"chat",
                                             "message-delivered",
                                             "message-read",
                                             "message-reaction",
                                             "message-edit",
                                             "message-deleted",
                                             "set-disappearing-timer",
                                             "typing",
                                             "presence",
                                             "contact-request",
                                             "contact-response",
                                             "key-exchange",
                                             "key-rotated",
                                             "group-invite",
                                             "group-member-removed",
                                             "group-leave",
                                             "sync-request",
                                             "sync-response",
                                             "cr-sync-request",
                                             "cr-sync-response",
                                             "cr-sync-push",
                                             "known-servers",
                                             "file-offer",
                                             "file-accept",
                                             "file-chunk",
                                             "dir-offer",
                                             "file-request",
                                             "resume-transfer",
                                             "resume-accept",
                                             "resume-reject"};

// Slots return a Task, so a handler that does its work at once still needs a coroutine to hand
// back. This one completes without suspending.
Task<void> finished() { co_return; }

struct Received {
  std::string kind;
  std::string peerId;
  Json message;
};

// kPeer is one of our own devices, which may send every kind; kOtherPeer a contact.
struct OwnDevice : HandlerContextFixture {
  // Sharing the local peer ID is what makes a sender an own device. Tests about other rules start
  // from here, so that no message is held back because of who sent it; make_standing changes the
  // ID for the other standings.
  OwnDevice() {
    localPeerId = kPeer;
    stores.contacts.add(kOtherPeer, "Olly");
  }
};

// Apart from Recording because some tests install handlers of their own, or need a slot left
// empty, but still read the log.
struct Logged : OwnDevice {
  LogCapture log;
};

// A fixture whose every slot records what reaches it, and whose call signal
// does the same.
struct Recording : Logged {
  Recording() {
    // One recorder per slot, each with its own copy of the kind, so a message put into the wrong
    // slot is noticed. The recorders hold this, so a Recording must stay at its address while its
    // dispatcher can call them.
    for (const auto& kind : kSlotKinds)
      dispatcher.setHandler(kind,
                            [this, kind](client::HandlerContext&, const std::string& peerId, const Json& m) {
                              received.push_back({kind, peerId, m});
                              return finished();
                            });
    // The prefix keeps the two ways out apart: a call offer is recorded as "call:call-offer", so a
    // call kind that landed in a slot would not match its expected name.
    ctx.onCallSignal = [this](const std::string& peerId, const Json& m) {
      received.push_back({"call:" + m.value("type", ""), peerId, m});
    };
    // While voicePeer is empty it equals no real peer ID, so voice signals are unexpected by
    // default. Tests set and clear the string to open and close that door.
    ctx.expectsVoiceSignal = [this](const std::string& peerId) { return voicePeer == peerId; };
  }

  double rejected() const { return stores.metrics.value("webrtc.rejected"); }
  double rateLimited() const { return stores.metrics.value("webrtc.rate_limited"); }
  // Refusals because of who sent the message are counted per standing, apart from webrtc.rejected,
  // which counts malformed or unexpected messages. The tests rely on the two never mixing.
  double refused(const std::string& standing) const {
    return stores.metrics.value("webrtc.refused." + standing);
  }
  std::size_t count(const std::string& kind) const {
    std::size_t n = 0;
    for (const auto& r : received) n += r.kind == kind ? 1 : 0;
    return n;
  }

  std::vector<Received> received;
  // The peer a bot voice connection is being set up with, if any.
  std::string voicePeer;
};

// Takes a whole string as the unit, because a character outside ASCII spans several bytes and
// std::string's fill constructor repeats a single char.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A valid record as sent by kPeer. senderPeerId has to equal the peer that delivers the text,
// otherwise the dispatcher rejects the chat as coming from a third peer.
Json chat_record() {
  return {{"id", "01HZX3K5Q7R8S9T0V1W2X3Y4Z5"},
          {"senderPeerId", kPeer},
          {"senderName", "Ann"},
          {"recipientPeerId", kLocalPeer},
          {"body", "hello"},
          {"timestamp", 1700000000000},
          {"encrypted", false},
          {"messageType", "text"}};
}

// Overwrites one field, or adds it if the record lacks it, as with replyTo. The rest stays valid,
// so the outcome of a case can be traced to that single field.
std::string chat_with(const std::string& key, Json value) {
  Json record = chat_record();
  record[key] = std::move(value);
  return client::wire({{"type", "chat"}, {"message", record}});
}

// The type is set last and wins over a "type" in the given fields. Taking the fields by value
// leaves shared templates such as keyExchange untouched.
std::string msg(const std::string& type, Json fields = Json::object()) {
  fields["type"] = type;
  return client::wire(std::move(fields));
}

// Gives id0, id1 and so on. The entries are distinct and valid, so the length of the list is the
// one thing that can get it refused.
Json texts(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back("id" + std::to_string(i));
  return list;
}

// One arriving text and what must come of it: handed to the slot (or the
// call signal) of `kind`, rejected with `text` logged and counted, or
// ignored without a line or a count.
enum class Outcome { Handled, Rejected, Ignored };
struct Case {
  const char* label;
  std::string text;
  Outcome outcome;
  std::string kind;  // Handled: where it arrives; Rejected: the logged text
};

Case handled(const char* label, std::string text, std::string kind) {
  return {label, std::move(text), Outcome::Handled, std::move(kind)};
}
Case rejected(const char* label, std::string text, std::string logged) {
  return {label, std::move(text), Outcome::Rejected, std::move(logged)};
}
// Nothing is recorded or logged for such a text, so there is no kind or line to name.
Case ignored(const char* label, std::string text) { return {label, std::move(text), Outcome::Ignored, ""}; }

// Shared by two tests: one checks the outcome of each entry, the other sends the Handled ones
// again from each standing. A new Handled case therefore also needs a place in the sender rules,
// or the second test fails.
std::vector<Case> catalogue_cases() {
  // 2500 emoji are 5000 units but 10000 bytes. A limit in bytes would refuse this text, and a
  // limit in code points would accept it with one more letter, 2501. With both the 5000 and the
  // 5001 case, units are the one count that fits.
  const std::string plain5000 = repeat("\xF0\x9F\x98\x80", 2500);  // emoji count two units each
  // The longest sealed body that passes. It applies only with the encrypted flag set, and is far
  // above the 5000 units allowed for plain text.
  const std::string hex30056 = std::string(30056, 'a');
  const Json group = {
      {"id", "g1"}, {"name", "Friends"}, {"members", {kPeer, kLocalPeer}}, {"creatorPeerId", kPeer}};
  // Works on a copy, so each group case differs from the valid group in one field and earlier
  // cases can't leak into later ones.
  auto groupWith = [&](const std::string& key, Json value) {
    Json g = group;
    g[key] = std::move(value);
    return msg("group-invite", {{"group", g}});
  };
  const Json resume = {{"fileId", "f1"}, {"fileName", "a.txt"}, {"fileSize", 10},
                       {"fileHash", ""}, {"receivedChunks", 0}, {"totalChunks", 1}};
  // Sets one field, or removes it when given the discarded value. That lets one helper build both
  // a wrong field and a missing one.
  auto resumeWith = [&](const std::string& key, Json value) {
    Json r = resume;
    if (value.is_discarded())
      r.erase(key);
    else
      r[key] = std::move(value);
    return msg("resume-transfer", r);
  };
  // Null can't stand for "remove the field", because null is itself a value that can be sent. A
  // discarded value doesn't occur in normal JSON, so it is free to carry that meaning.
  const Json gone(Json::value_t::discarded);
  // "ab" is no real signature, and the message still reaches the slot: the dispatcher asks for a
  // non-empty text and leaves verification to the handler.
  const Json keyExchange = {{"x25519PublicKey", kHexKey}, {"signature", "ab"}};
  // One more than the sync-response limit of 2000, so the list is rejected though its elements are
  // harmless.
  Json sync2001 = Json::array();
  for (int i = 0; i < 2001; ++i) sync2001.push_back(Json::object());
  // This one is expected to arrive: for cr-sync-response the dispatcher checks that changes is a
  // list and doesn't count it. A limit added to the dispatcher would break that case.
  Json changes10001 = Json::array();
  for (int i = 0; i < 10001; ++i) changes10001.push_back(Json::object());

  // Bounds mostly come in pairs, the last accepted value and the first refused one, such as 1000
  // and 1001 message IDs. A bad form ends in one of two ways, depending on the kind. Chats,
  // timers, contacts, keys, groups, sync and files are rejected with a line and a count; receipts,
  // reactions, edits, deletions, typing, presence, server lists and call fields are ignored in
  // silence.
  return {
      // the envelope
      rejected("not JSON", "{\"type\":", "invalid message from"),
      rejected("null", "null", "invalid message from"),
      rejected("nested past the cap", repeat("[", 100) + repeat("]", 100), "invalid message from"),
      rejected("an array", "[1]", "rejected message without type from"),
      rejected("no type", "{\"v\":1}", "rejected message without type from"),
      rejected("empty type", msg(""), "rejected message without type from"),
      rejected("type not a text", "{\"type\":5}", "rejected message without type from"),
      rejected("unknown kind", msg("ping"), "rejected unknown message type from"),
      // chat
      handled("chat", chat_with("senderName", ""), "chat"),
      handled("chat replying to nothing (null)", chat_with("replyTo", nullptr), "chat"),
      handled("chat with a float time", chat_with("timestamp", 1.7e12), "chat"),
      handled("chat at 5000 units", chat_with("body", plain5000), "chat"),
      rejected("chat at 5001 units", chat_with("body", plain5000 + "a"),
               "rejected invalid chat message from"),
      handled("encrypted chat at the ciphertext bound",
              client::wire({{"type", "chat"},
                            {"message",
                             [&] {
                               // Flag and body have to change together, which chat_with can't do:
                               // 30056 digits without the flag would be measured against the 5000
                               // units.
                               Json r = chat_record();
                               r["encrypted"] = true;
                               r["body"] = hex30056;
                               return r;
                             }()}}),
              "chat"),
      rejected("encrypted chat past the ciphertext bound",
               client::wire({{"type", "chat"},
                             {"message",
                              [&] {
                                Json r = chat_record();
                                r["encrypted"] = true;
                                // 30057 digits. Apart from this one digit the record equals the
                                // accepted one above, so only the length can be the cause.
                                r["body"] = hex30056 + "a";
                                return r;
                              }()}}),
               "rejected invalid chat message from"),
      rejected("chat from a third peer", chat_with("senderPeerId", kOtherPeer),
               "rejected invalid chat message from"),
      rejected("chat without id", chat_with("id", ""), "rejected invalid chat message from"),
      rejected("chat without recipient", chat_with("recipientPeerId", ""),
               "rejected invalid chat message from"),
      rejected("chat time as text", chat_with("timestamp", "now"), "rejected invalid chat message from"),
      rejected("chat time past int64", chat_with("timestamp", 1e300), "rejected invalid chat message from"),
      rejected("chat reply as number", chat_with("replyTo", 5), "rejected invalid chat message from"),
      rejected("chat encrypted as text", chat_with("encrypted", "yes"), "rejected invalid chat message from"),
      rejected("chat expiry as text", chat_with("expiresAt", "soon"), "rejected invalid chat message from"),
      rejected("chat body as number", chat_with("body", 7), "rejected invalid chat message from"),
      rejected("chat record a text", msg("chat", {{"message", "hi"}}), "rejected invalid chat message from"),
      // receipts
      handled("delivered", msg("message-delivered", {{"messageIds", texts(1000)}}), "message-delivered"),
      ignored("delivered listing 1001", msg("message-delivered", {{"messageIds", texts(1001)}})),
      ignored("read with a number", msg("message-read", {{"messageIds", {"a", 1}}})),
      ignored("read without list", msg("message-read")),
      // reactions, edits, deletions
      handled("reaction", msg("message-reaction", {{"messageId", "m1"}, {"emoji", "\xF0\x9F\x91\x8D"}}),
              "message-reaction"),
      ignored("reaction without emoji", msg("message-reaction", {{"messageId", "m1"}, {"emoji", ""}})),
      ignored("reaction emoji of 33 units",
              msg("message-reaction", {{"messageId", "m1"}, {"emoji", repeat("x", 33)}})),
      ignored("reaction without message", msg("message-reaction", {{"emoji", "x"}})),
      handled("edit", msg("message-edit", {{"messageId", "m1"}, {"newBody", plain5000}}), "message-edit"),
      handled("encrypted edit at the ciphertext bound",
              msg("message-edit", {{"messageId", "m1"}, {"newBody", hex30056}, {"encrypted", true}}),
              "message-edit"),
      ignored("edit past 5000 units",
              msg("message-edit", {{"messageId", "m1"}, {"newBody", plain5000 + "a"}})),
      ignored("edit to nothing", msg("message-edit", {{"messageId", "m1"}, {"newBody", ""}})),
      ignored("edit encrypted as text",
              msg("message-edit", {{"messageId", "m1"}, {"newBody", "x"}, {"encrypted", 1}})),
      handled("deletion", msg("message-deleted", {{"messageIds", {"m1"}}}), "message-deleted"),
      ignored("deletion listing 1001", msg("message-deleted", {{"messageIds", texts(1001)}})),
      // timer, typing, presence
      handled("timer", msg("set-disappearing-timer", {{"duration", 0}}), "set-disappearing-timer"),
      rejected("negative timer", msg("set-disappearing-timer", {{"duration", -1}}),
               "rejected invalid set-disappearing-timer from"),
      rejected("timer as text", msg("set-disappearing-timer", {{"duration", "10"}}),
               "rejected invalid set-disappearing-timer from"),
      handled("typing", msg("typing", {{"isTyping", false}}), "typing"),
      ignored("typing as text", msg("typing", {{"isTyping", "yes"}})),
      handled("presence", msg("presence", {{"status", "away"}, {"isBot", "perhaps"}}), "presence"),
      ignored("presence busy", msg("presence", {{"status", "busy"}})),
      // contacts
      handled("contact request", msg("contact-request", {{"displayName", repeat("n", 50)}}),
              "contact-request"),
      rejected("contact request without name", msg("contact-request", {{"displayName", ""}}),
               "rejected contact-request with empty displayName from"),
      rejected("contact request name of 51", msg("contact-request", {{"displayName", repeat("n", 51)}}),
               "rejected contact-request with empty displayName from"),
      handled("contact response", msg("contact-response", {{"accepted", true}, {"displayName", "Bo"}}),
              "contact-response"),
      handled("contact response, accepted unclear",
              msg("contact-response", {{"accepted", "yes"}, {"displayName", "Bo"}}), "contact-response"),
      rejected("contact response without name", msg("contact-response", {{"accepted", true}}),
               "rejected contact-response with invalid displayName from"),
      // keys
      handled("key exchange", msg("key-exchange", keyExchange), "key-exchange"),
      handled("key exchange with a numeric version",
              msg("key-exchange",
                  [&] {
                    // The version is a side detail of the exchange. A wrong type there must not
                    // cost the peer its key exchange, so the message arrives.
                    Json k = keyExchange;
                    k["appVersion"] = 7;
                    return k;
                  }()),
              "key-exchange"),
      rejected("key of 63 digits",
               msg("key-exchange", {{"x25519PublicKey", kHexKey.substr(1)}, {"signature", "ab"}}),
               "rejected invalid key-exchange from"),
      rejected("key not hex",
               msg("key-exchange", {{"x25519PublicKey", "g" + kHexKey.substr(1)}, {"signature", "ab"}}),
               "rejected invalid key-exchange from"),
      rejected("key exchange unsigned",
               msg("key-exchange", {{"x25519PublicKey", kHexKey}, {"signature", ""}}),
               "rejected invalid key-exchange from"),
      handled("rotation",
              msg("key-rotated", {{"oldPublicKey", kPeer}, {"newPublicKey", kHexKey}, {"signature", "s"}}),
              "key-rotated"),
      rejected("rotation without new key", msg("key-rotated", {{"oldPublicKey", kPeer}, {"signature", "s"}}),
               "rejected invalid key-rotated from"),
      // groups
      handled("group invite", msg("group-invite", {{"group", group}, {"encryptedGroupKey", "ff"}}),
              "group-invite"),
      handled("group invite without creator", groupWith("creatorPeerId", nullptr), "group-invite"),
      rejected("group of 257", groupWith("members", texts(257)), "rejected invalid group invite from"),
      rejected("group without name", groupWith("name", ""), "rejected invalid group invite from"),
      rejected("group member a number", groupWith("members", {1}), "rejected invalid group invite from"),
      rejected("group creator a number", groupWith("creatorPeerId", 5), "rejected invalid group invite from"),
      rejected("group key a number", msg("group-invite", {{"group", group}, {"encryptedGroupKey", 1}}),
               "rejected invalid group invite from"),
      handled("member removed",
              msg("group-member-removed", {{"groupId", "g1"}, {"removedPeerId", kOtherPeer}}),
              "group-member-removed"),
      rejected("member removed, nobody",
               msg("group-member-removed", {{"groupId", "g1"}, {"removedPeerId", ""}}),
               "rejected invalid group-member-removed from"),
      handled("leave", msg("group-leave", {{"groupId", "g1"}}), "group-leave"),
      rejected("leave a number", msg("group-leave", {{"groupId", 5}}), "rejected invalid group-leave from"),
      // history and change sync
      handled("sync request", msg("sync-request", {{"conversationWith", kPeer}, {"knownIds", texts(5000)}}),
              "sync-request"),
      rejected("sync request for a third peer",
               msg("sync-request", {{"conversationWith", kOtherPeer}, {"knownIds", {}}}),
               "rejected invalid sync-request from"),
      rejected("sync request of 5001",
               msg("sync-request", {{"conversationWith", kPeer}, {"knownIds", texts(5001)}}),
               "rejected invalid sync-request from"),
      handled("sync response, elements left to the handler", msg("sync-response", {{"messages", {1, "x"}}}),
              "sync-response"),
      rejected("sync response of 2001", msg("sync-response", {{"messages", sync2001}}),
               "rejected invalid sync-response from"),
      rejected("sync response not a list", msg("sync-response", {{"messages", "x"}}),
               "rejected invalid sync-response from"),
      handled("cr-sync request", msg("cr-sync-request", {{"siteId", "s1"}, {"sinceVersion", 0}}),
              "cr-sync-request"),
      rejected("cr-sync request without site", msg("cr-sync-request", {{"siteId", ""}, {"sinceVersion", 0}}),
               "rejected invalid cr-sync-request from"),
      rejected("cr-sync request since 1.5", msg("cr-sync-request", {{"siteId", "s1"}, {"sinceVersion", 1.5}}),
               "rejected invalid cr-sync-request from"),
      handled("cr-sync response, count left to the handler",
              msg("cr-sync-response", {{"changes", changes10001}, {"dbVersion", 0}}), "cr-sync-response"),
      rejected("cr-sync response not a list",
               msg("cr-sync-response", {{"changes", Json::object()}, {"dbVersion", 0}}),
               "rejected invalid cr-sync-response from"),
      handled("cr-sync push", msg("cr-sync-push"), "cr-sync-push"),
      handled("known servers", msg("known-servers", {{"urls", texts(100)}}), "known-servers"),
      ignored("known servers of 101", msg("known-servers", {{"urls", texts(101)}})),
      // file transfer (sent without `v`)
      handled("file offer", R"({"type":"file-offer","fileId":"f1","fileName":"a.txt","fileSize":1})",
              "file-offer"),
      rejected("empty file offered", R"({"type":"file-offer","fileId":"f1","fileName":"a.txt","fileSize":0})",
               "rejected invalid file-offer from"),
      rejected("file offer without name", R"({"type":"file-offer","fileId":"f1","fileName":"","fileSize":1})",
               "rejected invalid file-offer from"),
      handled("file accept", R"({"type":"file-accept","fileId":"f1"})", "file-accept"),
      rejected("file accept a number", R"({"type":"file-accept","fileId":1})",
               "rejected invalid file-accept from"),
      handled("chunk", R"({"type":"file-chunk","fileId":"f1","chunkIndex":0,"totalChunks":1,"data":""})",
              "file-chunk"),
      rejected("chunk index 1.5",
               R"({"type":"file-chunk","fileId":"f1","chunkIndex":1.5,"totalChunks":2,"data":""})",
               "rejected invalid file-chunk from"),
      rejected("chunk without data", R"({"type":"file-chunk","fileId":"f1","chunkIndex":0,"totalChunks":1})",
               "rejected invalid file-chunk from"),
      handled("dir offer",
              R"({"type":"dir-offer","dirId":"d1","dirName":"D","files":[{"name":"a","size":0}]})",
              "dir-offer"),
      rejected("dir offer, negative size",
               R"({"type":"dir-offer","dirId":"d1","dirName":"D","files":[{"name":"a","size":-1}]})",
               "rejected invalid dir-offer from"),
      rejected("dir offer, nameless file",
               R"({"type":"dir-offer","dirId":"d1","dirName":"D","files":[{"size":1}]})",
               "rejected invalid dir-offer from"),
      rejected("dir offer, files a text", R"({"type":"dir-offer","dirId":"d1","dirName":"D","files":"a"})",
               "rejected invalid dir-offer from"),
      handled("file request", R"({"type":"file-request","dirId":"d1","fileName":"a"})", "file-request"),
      rejected("file request without dir", R"({"type":"file-request","fileName":"a"})",
               "rejected invalid file-request from"),
      handled("resume", resumeWith("fileHash", "10:1505"), "resume-transfer"),
      rejected("resume of no chunks", resumeWith("totalChunks", 0), "rejected invalid resume-transfer from"),
      rejected("resume from -1", resumeWith("receivedChunks", -1), "rejected invalid resume-transfer from"),
      rejected("resume without hash", resumeWith("fileHash", gone), "rejected invalid resume-transfer from"),
      handled("resume accept", R"({"type":"resume-accept","fileId":"f1","startChunk":3})", "resume-accept"),
      rejected("resume accept from a text", R"({"type":"resume-accept","fileId":"f1","startChunk":"3"})",
               "rejected invalid resume-accept from"),
      handled("resume reject, odd reason", R"({"type":"resume-reject","fileId":"f1","reason":"odd"})",
              "resume-reject"),
      rejected("resume reject without file", R"({"type":"resume-reject","fileId":""})",
               "rejected invalid resume-reject from"),
      // calls: only the types of the fields that steer the call
      handled("call offer", msg("call-offer", {{"mediaType", "video"}}), "call:call-offer"),
      ignored("call offer of a number", msg("call-offer", {{"mediaType", 5}})),
      ignored("call offer of another kind", msg("call-offer", {{"mediaType", "fax"}})),
      handled("call answer", msg("call-answer", {{"accepted", false}}), "call:call-answer"),
      ignored("call answer as a text", msg("call-answer", {{"accepted", "yes"}})),
      handled("call end", msg("call-end"), "call:call-end"),
      handled("screen share", msg("screen-share", {{"sharing", true}}), "call:screen-share"),
      ignored("screen share without flag", msg("screen-share")),
      // no bot voice connection is being set up with this peer
      rejected("voice sdp unasked", msg("voice-sdp"), "rejected unexpected voice signal from"),
      rejected("voice ice unasked", msg("voice-ice"), "rejected unexpected voice signal from"),
  };
}

// Feeds one text per case from the own device, which may send every kind, so the outcome depends
// on the form of the message alone.
TEST(Dispatcher, EveryCatalogueKindIsHandledRejectedWithItsTextOrIgnored) {
  for (const auto& c : catalogue_cases()) {
    SCOPED_TRACE(c.label);
    // A new fixture per case: counters start at zero, and neither a rate window nor a remembered
    // reaction or edit from an earlier case can swallow this one.
    Recording f;
    f.deliverText(kPeer, c.text);
    switch (c.outcome) {
      case Outcome::Handled:
        // Has to stop the test on failure, since the next lines index the first element and an
        // empty vector has none.
        ASSERT_EQ(f.received.size(), 1u);
        EXPECT_EQ(f.received[0].kind, c.kind);
        EXPECT_EQ(f.received[0].peerId, kPeer);
        EXPECT_EQ(f.rejected(), 0);
        break;
      case Outcome::Rejected:
        EXPECT_TRUE(f.received.empty());
        EXPECT_EQ(f.rejected(), 1);
        // The expected line is the text, a space and the short peer ID, for example "rejected
        // invalid chat message from ab12cd34". Demanding exactly one also catches a message
        // reported twice.
        EXPECT_EQ(f.log.count(c.kind + " " + kPeer.substr(0, 8)), 1u);
        break;
      case Outcome::Ignored:
        EXPECT_TRUE(f.received.empty());
        EXPECT_EQ(f.rejected(), 0);
        // Any line naming the peer would break the silence. The streamed part is evaluated only
        // when the check fails, so calling front() on an empty log does not happen on success.
        EXPECT_TRUE(f.log.count(kPeer.substr(0, 8)) == 0) << f.log.lines().front();
        break;
    }
  }
}

// Handlers may read these fields without checks of their own, because the dispatcher settles them
// first. An action of 3 becomes "add", a missing encrypted flag becomes false, and a reason
// outside the known ones becomes "unknown".
TEST(Dispatcher, HandlersGetFieldsInTheirOneMeaning) {
  Recording f;
  f.deliverText(kPeer, msg("message-reaction", {{"messageId", "m1"}, {"emoji", "x"}, {"action", 3}}));
  f.deliverText(kPeer, msg("message-edit", {{"messageId", "m1"}, {"newBody", "x"}}));
  f.deliverText(kPeer, R"({"type":"resume-reject","fileId":"f1","reason":"odd"})");
  ASSERT_EQ(f.received.size(), 3u);
  EXPECT_EQ(f.received[0].message["action"], "add");
  EXPECT_EQ(f.received[1].message["encrypted"], false);
  EXPECT_EQ(f.received[2].message["reason"], "unknown");
}

TEST(Dispatcher, SizeBoundsCountBytesAndUnits) {
  // `{"type":"known-servers","urls":["…"]}` padded to an exact length.
  auto padded = [](std::size_t bytes, const std::string& unit) {
    const std::string head = R"({"type":"known-servers","urls":[")", tail = R"("]})";
    // Head and tail take 33 and 3 bytes, so 524288 bytes leave room for 524252 letters. The
    // division rounds down: with a two-byte unit the total is exact only if the room is even, as
    // in 600040 - 36 = 600004, or 300002 units.
    return head + repeat(unit, (bytes - head.size() - tail.size()) / unit.size()) + tail;
  };
  Recording f;
  // 524288 bytes is the last accepted size; one byte more is refused below.
  f.deliverText(kPeer, padded(524288, "a"));
  EXPECT_EQ(f.count("known-servers"), 1u);
  EXPECT_EQ(f.rejected(), 0);

  // The second text is 600040 bytes but just 300038 characters. Counted in characters it would
  // pass, so its refusal shows that the bound is in bytes.
  for (const auto& text : {padded(524289, "a"), padded(600000 + 40, "\xC3\xA9")}) {
    f.deliverText(kPeer, text);
  }
  EXPECT_EQ(f.count("known-servers"), 1u);
  EXPECT_EQ(f.rejected(), 2);
  EXPECT_EQ(f.log.count("rejected oversized message from ab12cd34..."), 2u);
}

TEST(Dispatcher, ANewerVersionIsWarnedAboutAndHandled) {
  Recording f;
  // Written out by hand so that the version can be set. A newer peer is still understood as far as
  // possible: the message reaches its handler, and the log notes the difference once.
  f.deliverText(kPeer, R"({"type":"typing","isTyping":true,"v":2})");
  EXPECT_EQ(f.count("typing"), 1u);
  EXPECT_EQ(f.log.count("peer ab12cd34 uses protocol v2 (we support v1)"), 1u);

  // Voice signals go to the call controller before any version check.
  f.voicePeer = kPeer;
  f.deliverText(kPeer, R"({"type":"voice-ice","v":3})");
  EXPECT_EQ(f.count("call:voice-ice"), 1u);
  EXPECT_EQ(f.log.count("v3"), 0u);
}

TEST(Dispatcher, RateClassesHoldFixedWindowsPerPeerAndClass) {
  Recording f;
  // The clock f.now stands still unless a test moves it, so the 21 messages fall into one window.
  // 20 pass, and the last is counted as rate limited, not as rejected.
  for (int i = 0; i < 21; ++i) f.deliverText(kPeer, msg("typing", {{"isTyping", true}}));
  EXPECT_EQ(f.count("typing"), 20u);
  EXPECT_EQ(f.rateLimited(), 1);

  // Other classes and other peers have windows of their own.
  for (int i = 0; i < 60; ++i) f.deliverText(kPeer, msg("message-read", {{"messageIds", {"m"}}}));
  // The typing window of kPeer is full at this point, yet the same kind from kOtherPeer arrives:
  // 20 + 1 = 21. The 60 read receipts before it fit exactly into the window of their own class.
  f.deliverText(kOtherPeer, msg("typing", {{"isTyping", true}}));
  EXPECT_EQ(f.count("message-read"), 60u);
  EXPECT_EQ(f.count("typing"), 21u);
  EXPECT_EQ(f.rateLimited(), 1);

  // The window restarts one window length after it began, not before.
  f.now += 999;
  f.deliverText(kPeer, msg("typing", {{"isTyping", true}}));
  EXPECT_EQ(f.rateLimited(), 2);
  f.now += 1;
  f.deliverText(kPeer, msg("typing", {{"isTyping", true}}));
  EXPECT_EQ(f.count("typing"), 22u);
  EXPECT_EQ(f.rejected(), 0);
}

TEST(Dispatcher, AnIgnoredMessageStillUsesItsRateSlot) {
  Recording f;
  // Listing 1001 IDs makes this receipt ignored, but the rate slot is taken before the form is
  // judged. Of the 60 valid receipts that follow, 59 fit and the last exceeds the limit. Checking
  // the form first would let malformed floods through for free.
  f.deliverText(kPeer, msg("message-read", {{"messageIds", texts(1001)}}));
  for (int i = 0; i < 60; ++i) f.deliverText(kPeer, msg("message-read", {{"messageIds", {"m"}}}));
  EXPECT_EQ(f.count("message-read"), 59u);
  EXPECT_EQ(f.rateLimited(), 1);
  EXPECT_EQ(f.rejected(), 0);
}

TEST(Dispatcher, CallControlIsLimitedAndVoiceSignalsNeverButOnlyTheBotPeersAreTaken) {
  Recording f;
  f.voicePeer = kPeer;
  // Ten call offers fit into a window and the eleventh is dropped. The 100 voice signals sent at
  // the same instant arrive in full: setting up a connection may need a burst, so they have no
  // limit and depend on the expected peer instead.
  for (int i = 0; i < 11; ++i) f.deliverText(kPeer, msg("call-offer", {{"mediaType", "audio"}}));
  for (int i = 0; i < 100; ++i) f.deliverText(kPeer, msg("voice-sdp", {{"sdp", "x"}, {"sdpType", "answer"}}));
  EXPECT_EQ(f.count("call:call-offer"), 10u);
  EXPECT_EQ(f.count("call:voice-sdp"), 100u);
  EXPECT_EQ(f.rateLimited(), 1);

  // A flood from any other peer is counted as rejected and handed to nobody.
  for (int i = 0; i < 100; ++i) f.deliverText(kOtherPeer, msg("voice-ice", {{"candidate", "x"}}));
  // The right peer is required even while a voice connection is being set up. Each refused signal
  // counts as rejected, so the counter stands at 100 and not at some rate limit.
  EXPECT_EQ(f.count("call:voice-ice"), 0u);
  EXPECT_EQ(f.rejected(), 100);
  // Once the setup is over, the peer that was welcome before is refused as well: the arrived count
  // stays at 100 and the rejected one goes to 101.
  f.voicePeer.clear();
  f.deliverText(kPeer, msg("voice-sdp", {{"sdp", "x"}, {"sdpType", "answer"}}));
  EXPECT_EQ(f.count("call:voice-sdp"), 100u);
  EXPECT_EQ(f.rejected(), 101);
}

TEST(Dispatcher, ReplayedReactionsEditsAndDeletionsTakeEffectOnceInFiveMinutes) {
  Recording f;
  // The action is part of what identifies a repeat. "remove" after "add" is new and arrives, while
  // the second "add" repeats the first one and is dropped.
  auto reaction = [](const char* action) {
    return msg("message-reaction", {{"messageId", "m1"}, {"emoji", "x"}, {"action", action}});
  };
  f.deliverText(kPeer, reaction("add"));
  f.deliverText(kPeer, reaction("remove"));
  f.deliverText(kPeer, reaction("add"));  // a repeat: the reaction stays removed
  // Repeats are remembered per sender, so the same reaction from another peer is new. Of four
  // reactions three arrive.
  f.deliverText(kOtherPeer, reaction("add"));
  ASSERT_EQ(f.count("message-reaction"), 3u);
  EXPECT_EQ(f.received[1].message["action"], "remove");
  EXPECT_EQ(f.received[2].peerId, kOtherPeer);

  auto deletion = [](Json ids) { return msg("message-deleted", {{"messageIds", std::move(ids)}}); };
  // Deletions are remembered per message ID and not per list. The second list shrinks to its new
  // entry, and the third, with nothing new in it, doesn't reach the handler.
  f.deliverText(kPeer, deletion({"m1", "m2"}));
  f.deliverText(kPeer, deletion({"m2", "m3"}));  // only m3 is new
  f.deliverText(kPeer, deletion({"m1"}));
  ASSERT_EQ(f.count("message-deleted"), 2u);
  EXPECT_EQ(f.received.back().message["messageIds"], Json({"m3"}));

  // The new body belongs to the identity of an edit: "one" twice is a repeat, "two" for the same
  // message is a further edit, so two of three arrive.
  auto edit = [](const char* body) { return msg("message-edit", {{"messageId", "m1"}, {"newBody", body}}); };
  f.deliverText(kPeer, edit("one"));
  f.deliverText(kPeer, edit("one"));
  f.deliverText(kPeer, edit("two"));
  EXPECT_EQ(f.count("message-edit"), 2u);
  // Repeats are normal after a reconnect or a resend, so they leave neither a count nor a log
  // line.
  EXPECT_EQ(f.rejected(), 0);
  EXPECT_EQ(f.log.count("ab12cd34"), 0u);

  // A repeat does not refresh the key: five minutes after the first, all pass.
  f.now += client::kReplayWindowMs - 1;
  f.deliverText(kPeer, reaction("add"));
  EXPECT_EQ(f.count("message-reaction"), 3u);
  f.now += 1;
  f.deliverText(kPeer, reaction("add"));
  f.deliverText(kPeer, deletion({"m1"}));
  f.deliverText(kPeer, edit("one"));
  EXPECT_EQ(f.count("message-reaction"), 4u);
  EXPECT_EQ(f.count("message-deleted"), 3u);
  EXPECT_EQ(f.count("message-edit"), 3u);
}

// Suspends a handler until the test opens it.
struct Gate {
  std::coroutine_handle<> waiter;
  bool open = false;
  // Once the gate is open, await_ready lets a coroutine pass without suspending. The gate holds
  // one waiter, so a second coroutine waiting on the closed gate would overwrite the first handle.
  // The awaiter refers to the gate, which must outlive the wait.
  auto wait() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const { return gate.open; }
      void await_suspend(std::coroutine_handle<> handle) { gate.waiter = handle; }
      void await_resume() const {}
    };
    return Awaiter{*this};
  }
  // The flag is set before resuming, so code that runs on and waits again passes through. The
  // handle is cleared before the resume as well, so a second release can't resume a coroutine that
  // has moved on or finished. With nobody waiting, the gate is simply left open.
  void release() {
    open = true;
    if (waiter) std::exchange(waiter, {}).resume();
  }
};

// With fail set, the exception comes after the wait, from inside the resumed coroutine. By then
// the call that started the handler has long returned, so catching around that call would not be
// enough.
Task<void> wait_then(Gate* gate, bool fail) {
  co_await gate->wait();
  if (fail) throw std::runtime_error("handler broke");
}

// Sets the flag once dispatch has completed, which shows from outside whether it waited for the
// handler. The text is taken by value because the coroutine may suspend and needs its own copy;
// dispatcher, context and flag are borrowed and must live until it ends.
Task<void> dispatch_and_mark(client::Dispatcher& dispatcher, client::HandlerContext& ctx, std::string text,
                             bool* done) {
  co_await dispatcher.dispatch(ctx, kPeer, std::move(text));
  *done = true;
}

TEST(Dispatcher, WaitsOnlyForTheKindsThatMustFinishFirst) {
  struct Row {
    std::string kind;
    std::string text;
    bool waits;
  };
  // The first three kinds hold dispatch back until their handler is done, the last two don't. The
  // texts have to be valid, or they would never reach the gated handler and done would be set at
  // once.
  const std::vector<Row> rows = {
      {"key-exchange", msg("key-exchange", {{"x25519PublicKey", kHexKey}, {"signature", "ab"}}), true},
      {"contact-request", msg("contact-request", {{"displayName", "Ann"}}), true},
      {"cr-sync-request", msg("cr-sync-request", {{"siteId", "s"}, {"sinceVersion", 0}}), true},
      {"chat", chat_with("body", "x"), false},
      {"typing", msg("typing", {{"isTyping", true}}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    OwnDevice f;
    Gate gate;
    f.dispatcher.setHandler(row.kind, [&gate](client::HandlerContext&, const std::string&, const Json&) {
      return wait_then(&gate, false);
    });
    bool done = false;
    client::spawn(dispatch_and_mark(f.dispatcher, f.ctx, row.text, &done));
    // The gate is still shut here. A kind that must finish first has done at false, while for the
    // others dispatch has already returned with the handler still suspended.
    EXPECT_EQ(done, !row.waits);
    // Needed for the kinds that don't wait too: their handler is still parked at the gate and has
    // to end before gate and fixture go out of scope.
    gate.release();
    EXPECT_TRUE(done);
  }
}

TEST(Dispatcher, AHandlerThatThrowsCountsAsAnInvalidMessage) {
  // The failure can surface on two paths: in the dispatch that awaits the handler, or in a handler
  // left running after dispatch returned. Both must end in the same count and log line.
  for (bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "awaited handler" : "handler left to run");
    Logged f;
    Gate gate;
    std::string kind = waited ? "key-exchange" : "typing";
    f.dispatcher.setHandler(kind, [&gate](client::HandlerContext&, const std::string&, const Json&) {
      return wait_then(&gate, true);
    });
    // This lambda contains no co_await or co_return, so it is a plain function, and the exception
    // leaves the call itself before any Task exists. The dispatcher has to cover that as well as a
    // Task that fails later.
    f.dispatcher.setHandler("group-leave",
                            [](client::HandlerContext&, const std::string&, const Json&) -> Task<void> {
                              throw std::logic_error("broke before its first wait");
                            });
    bool done = false;
    client::spawn(dispatch_and_mark(f.dispatcher, f.ctx,
                                    waited ? msg(kind, {{"x25519PublicKey", kHexKey}, {"signature", "ab"}})
                                           : msg(kind, {{"isTyping", true}}),
                                    &done));
    gate.release();
    // A throwing handler doesn't break the dispatch that awaited it: the coroutine goes on and
    // sets the flag.
    EXPECT_TRUE(done);
    f.deliverText(kPeer, msg("group-leave", {{"groupId", "g1"}}));
    // One count for the handler that failed at the gate and one for group-leave. The two log lines
    // carry the text of the exception, which tells them apart.
    EXPECT_EQ(f.stores.metrics.value("webrtc.rejected"), 2);
    EXPECT_EQ(f.log.count("invalid message from ab12cd34 handler broke"), 1u);
    EXPECT_EQ(f.log.count("invalid message from ab12cd34 broke before its first wait"), 1u);
  }
}

TEST(Dispatcher, AHandlerMayOutliveItsDispatcher) {
  OwnDevice f;
  Gate gate;
  // Owned here and not taken from the fixture, so that it can be destroyed in mid-test. It reports
  // to the fixture's metrics, which stay readable afterwards.
  auto dispatcher = std::make_unique<client::Dispatcher>(f.stores.metrics);
  dispatcher->setHandler("typing", [&gate](client::HandlerContext&, const std::string&, const Json&) {
    return wait_then(&gate, true);
  });
  bool done = false;
  client::spawn(dispatch_and_mark(*dispatcher, f.ctx, msg("typing", {{"isTyping", true}}), &done));
  // Typing isn't waited for, so the dispatch is complete and no longer uses the dispatcher
  // reference. Only the handler is still suspended when the dispatcher goes.
  EXPECT_TRUE(done);
  // Destroys the slot and the lambda in it too. The suspended wait_then survives because it holds
  // the gate pointer in its own frame and not through the lambda's capture.
  dispatcher.reset();
  gate.release();  // the failure has nobody left to count it
  EXPECT_EQ(f.stores.metrics.value("webrtc.rejected"), 0);
  // The handler did run to its end after the release; a task still suspended would be counted
  // here.
  EXPECT_EQ(client::running_tasks(), 0u);
}

TEST(Dispatcher, AValidKindWithoutAHandlerIsDroppedQuietly) {
  Logged f;
  // Logged fills no slots, so a valid message finds none. That is not the sender's fault, so it is
  // logged but not counted as rejected.
  f.deliverText(kPeer, msg("group-leave", {{"groupId", "g1"}}));
  EXPECT_EQ(f.stores.metrics.value("webrtc.rejected"), 0);
  EXPECT_EQ(f.log.count("no handler for group-leave from ab12cd34"), 1u);
}

// What kPeer is to the engine, set up on a fresh fixture.
void make_standing(Recording& f, client::PeerStanding standing) {
  // The fixture already begins as an own device. For the other standings the local ID must first
  // differ from the sender's. A stranger needs nothing more; a contact or an incoming pending
  // request is then entered in the contact store.
  if (standing == client::PeerStanding::OwnDevice) return;
  f.localPeerId = kLocalPeer;
  if (standing == client::PeerStanding::Contact) f.stores.contacts.add(kPeer, "Ann");
  if (standing == client::PeerStanding::Pending) f.stores.contacts.add(kPeer, "Ann", "pending", "incoming");
}

TEST(SenderRules, EachStandingReachesOnlyTheKindsItMaySend) {
  using client::PeerStanding;
  // These four kinds must get through from anyone, strangers included, or two peers could never
  // get to know each other.
  const std::set<std::string> introductions = {"contact-request", "contact-response", "key-exchange",
                                               "presence"};
  // Refused even from contacts: they carry changes for the user's own data, which only another
  // device of the same user may supply.
  const std::set<std::string> ownDeviceOnly = {"cr-sync-response", "cr-sync-push"};
  for (PeerStanding standing :
       {PeerStanding::Stranger, PeerStanding::Pending, PeerStanding::Contact, PeerStanding::OwnDevice}) {
    const std::string name(client::peer_standing_name(standing));
    for (const auto& c : catalogue_cases()) {
      // Only messages known to be well formed are of use: one with a bad form would be stopped for
      // that reason, and the test could not tell whether the sender rule had worked.
      if (c.outcome != Outcome::Handled || c.kind.starts_with("call:voice")) continue;
      SCOPED_TRACE(name + ": " + c.label);
      Recording f;
      make_standing(f, standing);
      f.deliverText(kPeer, c.text);
      // An own device may send everything, a contact everything but the two kinds above, and
      // strangers and pending peers the introductions. Call kinds carry the "call:" prefix and so
      // match no introduction. A typing message, for example, is refused from a pending peer and
      // arrives from a contact.
      const bool allowed = standing == PeerStanding::OwnDevice ||
                           (standing == PeerStanding::Contact && !ownDeviceOnly.contains(c.kind)) ||
                           introductions.contains(c.kind);
      EXPECT_EQ(f.received.size(), allowed ? 1u : 0u);
      // A refusal is booked under the sender's standing and leaves webrtc.rejected at zero, since
      // the message itself was valid.
      EXPECT_EQ(f.refused(name), allowed ? 0 : 1);
      EXPECT_EQ(f.rejected(), 0);
    }
  }
}

TEST(SenderRules, AGroupCoMemberReachesOnlyWhatConcernsAGroupWeBothHold) {
  struct Row {
    const char* label;
    // Message IDs are generated anew for each row, so a text that names one can't be written in
    // advance. The row builds it from the two IDs once the messages exist.
    std::function<std::string(const std::string& groupMessage, const std::string& directMessage)> text;
    bool arrives;
  };
  // Both groups list the sender and the local user as members. They differ in that g1 is held
  // locally and g3 isn't, so the refusal of g3 rests on our own store and not on what the
  // invitation claims.
  const Json held = {{"id", "g1"}, {"name", "Team"}, {"members", {kPeer, kLocalPeer}}};
  const Json unknown = {{"id", "g3"}, {"name", "Elsewhere"}, {"members", {kPeer, kLocalPeer}}};
  using Ids = const std::string&;
  const std::vector<Row> rows = {
      {"chat in the shared group", [](Ids, Ids) { return chat_with("recipientPeerId", "g1"); }, true},
      {"chat in a group without it", [](Ids, Ids) { return chat_with("recipientPeerId", "g2"); }, false},
      {"direct chat", [](Ids, Ids) { return chat_with("recipientPeerId", kLocalPeer); }, false},
      {"announcement of the shared group",
       [&](Ids, Ids) {
         return msg("group-invite", {{"group", held}});
       },
       true},
      {"invitation to a group we do not hold",
       [&](Ids, Ids) {
         return msg("group-invite", {{"group", unknown}});
       },
       false},
      {"leaving the shared group",
       [](Ids, Ids) {
         return msg("group-leave", {{"groupId", "g1"}});
       },
       true},
      {"leaving another group",
       [](Ids, Ids) {
         return msg("group-leave", {{"groupId", "g2"}});
       },
       false},
      {"reaction in the group",
       [](Ids group, Ids) {
         // A reaction doesn't name a group. The rule has to look up the message and see which
         // conversation it belongs to.
         return msg("message-reaction", {{"messageId", group}, {"emoji", "x"}});
       },
       true},
      {"reaction to a direct message",
       [](Ids, Ids direct) {
         return msg("message-reaction", {{"messageId", direct}, {"emoji", "x"}});
       },
       false},
      {"deletion in the group",
       [](Ids group, Ids) {
         return msg("message-deleted", {{"messageIds", {group}}});
       },
       true},
      {"deletion reaching a direct message",
       [](Ids group, Ids direct) {
         // One direct message in the list refuses the whole deletion. It is not cut down to the
         // permitted ID, unlike the repeats, which are filtered out one by one.
         return msg("message-deleted", {{"messageIds", {group, direct}}});
       },
       false},
      {"read receipt",
       [](Ids, Ids) {
         // "m1" isn't stored here and the receipt still arrives: the sender rule lets it pass
         // without tying it to a group, and the handler is what limits its effect to messages sent
         // to that peer.
         return msg("message-read", {{"messageIds", {"m1"}}});
       },
       true},
      {"history sync",
       [](Ids, Ids) {
         return msg("sync-request", {{"conversationWith", kPeer}, {"knownIds", Json::array()}});
       },
       true},
      {"typing",
       [](Ids, Ids) {
         return msg("typing", {{"isTyping", true}});
       },
       false},
      {"call",
       [](Ids, Ids) {
         return msg("call-offer", {{"mediaType", "audio"}});
       },
       false},
      {"file offer",
       [](Ids, Ids) {
         return msg("file-offer", {{"fileId", "f1"}, {"fileName", "a.txt"}, {"fileSize", 1}});
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Recording f;
    f.localPeerId = kLocalPeer;
    // The sender sits in g1 but not in g2, and isn't added as a contact, so the shared group is
    // its only connection to the local user.
    f.stores.groups.addIfUnknown({"g1", "Team", {kLocalPeer, kPeer}, kLocalPeer, std::nullopt});
    f.stores.groups.addIfUnknown({"g2", "Others", {kLocalPeer, kOtherPeer}, kLocalPeer, std::nullopt});
    client::ChatMessage inGroup = client::MessageStore::newMessage(kLocalPeer, "Me", "g1", "hi");
    // A private message from somebody else. If the sender could react to it or delete it,
    // co-membership would reach beyond the group.
    client::ChatMessage direct = client::MessageStore::newMessage(kOtherPeer, "Olly", kLocalPeer, "psst");
    // The IDs are copied out first, because the messages are moved into the store on the next
    // line.
    const std::string groupId(inGroup.id.view()), directId(direct.id.view());
    ASSERT_TRUE(f.stores.messages.add(std::move(inGroup)) && f.stores.messages.add(std::move(direct)));
    f.deliverText(kPeer, row.text(groupId, directId));
    EXPECT_EQ(f.received.size(), row.arrives ? 1u : 0u);
    // Refusals are counted under a standing of their own, "group-member", apart from the strangers
    // that the same peer would belong to without the group.
    EXPECT_EQ(f.refused("group-member"), row.arrives ? 0 : 1);
  }
}

TEST(SenderRules, ARefusedCallIsAnsweredAtOnceAndNeverRings) {
  // Uses a full handler host with a linked peer, as the point here is what the other side receives
  // and not just what stays out of the slots.
  HandlerHost engine;
  std::vector<std::string> rung;
  engine.ctx.onCallSignal = [&](const std::string& peerId, const Json&) { rung.push_back(peerId); };
  LinkedPeer stranger;
  // The link has to exist before the offer is delivered, otherwise the answer has no way back.
  // Nothing adds this peer to the contacts, so it remains a stranger.
  stranger.linkTo(engine);
  engine.deliver(stranger.peerId(), {{"type", "call-offer"}, {"mediaType", "video"}});
  // The caller gets a proper refusal and doesn't ring on until a timeout. The answer travels over
  // the link, so the test waits for it before looking at the content.
  ASSERT_TRUE(stranger.waitFor("call-answer"));
  EXPECT_EQ(stranger.ofKind("call-answer").front()["accepted"], false);
  // Checked after the answer has arrived, when the offer has been dealt with; earlier, an empty
  // list could just mean that nothing had happened yet.
  EXPECT_TRUE(rung.empty());
  EXPECT_EQ(engine.stores.metrics.value("webrtc.refused.stranger"), 1);
}

}  // namespace
}  // namespace tessaryn::test
