// The mix is a weighted table of generators, one per kind of abuse. Weights
// put each rate-limited kind well above its window's limit, so refusals must
// happen; the rest is spread so that every kind shows up every second.
#include "tools/link_peer/hostile_mix.hpp"

#include <array>
#include <utility>

#include "client/runtime/ulid.hpp"

namespace tessaryn::tools {
namespace {

using Draw = HostileMix::Draw;
using Generator = Draw (*)(HostileMix&);

// Capacity of the ring that remember() fills and replay() draws from, which bounds the memory a
// long run spends on old texts.
constexpr std::size_t kReplayable = 256;
constexpr std::size_t kMaxReceiptIds = 1000;
constexpr std::size_t kBodyLimit = 5000;
constexpr std::size_t kOversizedBytes = 600000;
// This is 512 * 1024 + 1, one byte more than 512 KiB.
constexpr std::size_t kJustOverBytes = 524289;
constexpr std::size_t kNestingDepth = 100000;

// The distribution includes both ends, hence n - 1. n must be at least 1: with 0 the subtraction
// wraps to the largest size_t, so callers check for empty lists first.
std::size_t below(HostileMix& mix, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(mix.random());
}

bool coin(HostileMix& mix) { return below(mix, 2) == 0; }

std::string words(HostileMix& mix, std::size_t count) {
  static constexpr std::array<const char*, 8> kWords = {"flood", "hostile", "noise", "again",
                                                        "more",  "peer",    "link",  "x"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += kWords[below(mix, kWords.size())];
  }
  return text;
}

std::string hex_key(HostileMix& mix) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(64, '0');
  for (char& c : key) c = kHex[below(mix, 16)];
  return key;
}

Json fresh_ids(std::size_t count) {
  Json ids = Json::array();
  for (std::size_t i = 0; i < count; ++i) ids.push_back(client::make_ulid());
  return ids;
}

// Takes the type from the body before dumping it, so the tally by type matches what is sent. A
// missing, empty or non-string type leaves draw.type empty, and next() then counts the text by
// label only.
Draw message(std::string label, Json body) {
  Draw draw{std::move(label), {}, {}};
  if (auto type = body.find("type");
      type != body.end() && type->is_string() && !type->get<std::string>().empty())
    draw.type = type->get<std::string>();
  draw.text = body.dump();
  return draw;
}

// A complete record from self to victim with a body of 1 to 12 words. invalid_chat() starts from
// the same record, so what it changes is the only thing wrong with it.
Json chat_record(HostileMix& mix, const std::string& id) {
  return {{"id", id},
          {"senderPeerId", mix.self()},
          {"senderName", "hostile"},
          {"recipientPeerId", mix.victim()},
          {"body", words(mix, 1 + below(mix, 12))},
          {"timestamp", 1700000000000},
          {"encrypted", false},
          {"messageType", "text"}};
}

// --- the generators ---

Draw valid_chat(HostileMix& mix) {
  // The ID is recorded so that later reactions and edits can name a chat that was really sent, and
  // the draw is kept so that replays and sync responses can send it again.
  const std::string id = client::make_ulid();
  Draw draw = message("chat", {{"type", "chat"}, {"message", chat_record(mix, id)}});
  mix.countValidChat(id);
  mix.remember(draw);
  return draw;
}

// Breaks one thing in an otherwise complete chat. The result is neither counted nor remembered, so
// validChats in the tally leaves it out and no replay brings it back.
Draw invalid_chat(HostileMix& mix) {
  Json record = chat_record(mix, client::make_ulid());
  switch (below(mix, 5)) {
    case 0:
      record["senderPeerId"] = mix.victim();
      break;  // not the sender
    case 1:
      // That is 5001 characters, one past the limit, so the length alone is what is wrong.
      record["body"] = std::string(kBodyLimit + 1, 'b');
      break;
    case 2:
      record.erase("timestamp");
      break;
    case 3:
      record["id"] = "";
      break;
    default:
      // Replaces the whole object with a string, so "message" has the wrong JSON type rather than
      // a bad field.
      record = "not a record";
      break;
  }
  return message("chat-invalid", {{"type", "chat"}, {"message", record}});
}

// Only the label changes: the type and text stay those of the first sending, so byType counts a
// repeated edit as an edit while byLabel counts it as a replay. Before anything has been
// remembered, a new valid chat goes out instead, under its own label.
Draw replayed(HostileMix& mix) {
  auto again = mix.replay();
  if (!again) return valid_chat(mix);
  again->label = "replay";
  return *again;
}

Draw receipt(HostileMix& mix, const char* type) {
  std::size_t count = 1 + below(mix, 5);
  // About one receipt in 50 carries 1000 or 1001 IDs instead of 1 to 5.
  if (below(mix, 50) == 0) count = kMaxReceiptIds + below(mix, 2);  // the bound, and one over it
  return message(std::string(type) + "-unknown", {{"type", type}, {"messageIds", fresh_ids(count)}});
}
Draw delivered(HostileMix& mix) { return receipt(mix, "message-delivered"); }
Draw read(HostileMix& mix) { return receipt(mix, "message-read"); }

// One action in three is "sideways", and one emoji in ten is replaced by 33 letters, so
// well-formed and odd values come mixed under one label. The target may be a chat sent earlier or
// an unused ID, as knownChatId() decides.
Draw reaction(HostileMix& mix) {
  static constexpr std::array<const char*, 4> kEmoji = {"👍", "🔥", "x", "😀"};
  static constexpr std::array<const char*, 3> kActions = {"add", "remove", "sideways"};
  Json body = {{"type", "message-reaction"},
               {"messageId", mix.knownChatId()},
               {"emoji", kEmoji[below(mix, kEmoji.size())]},
               {"action", kActions[below(mix, kActions.size())]}};
  if (below(mix, 10) == 0) body["emoji"] = std::string(33, 'e');
  Draw draw = message("reaction", std::move(body));
  mix.remember(draw);
  return draw;
}

// One edit in five has an empty body. Edits can hit real chats, which changes their text but not
// how many there are.
Draw edit(HostileMix& mix) {
  Json body = {{"type", "message-edit"}, {"messageId", mix.knownChatId()}, {"newBody", words(mix, 3)}};
  if (below(mix, 5) == 0) body["newBody"] = "";
  Draw draw = message("edit", std::move(body));
  mix.remember(draw);
  return draw;
}

// Deletions name IDs nobody sent, so the stored conversation stays countable.
Draw deletion(HostileMix& mix) {
  Draw draw =
      message("delete-unknown", {{"type", "message-deleted"}, {"messageIds", fresh_ids(1 + below(mix, 3))}});
  // A replay of this draw names the same IDs again, so the receiver also sees a deletion repeated.
  mix.remember(draw);
  return draw;
}

Draw timer(HostileMix& mix) {
  return message("disappearing-timer",
                 {{"type", "set-disappearing-timer"}, {"duration", coin(mix) ? 60000 : -1}});
}

// Half of these send the string "yes" where the other half send a boolean, which tests the field's
// type and not just its presence.
Draw typing(HostileMix& mix) {
  return message("typing", {{"type", "typing"}, {"isTyping", coin(mix) ? Json(true) : Json("yes")}});
}

// The draw needs no randomness, but the unnamed parameter keeps the signature that Generator
// requires.
Draw newer_typing(HostileMix&) {
  return message("newer-version", {{"type", "typing"}, {"isTyping", false}, {"v", 2}});
}

Draw presence(HostileMix& mix) {
  static constexpr std::array<const char*, 3> kStatus = {"online", "away", "busy"};
  return message(
      "presence",
      {{"type", "presence"}, {"status", kStatus[below(mix, kStatus.size())]}, {"isBot", coin(mix)}});
}

Draw contact(HostileMix& mix) {
  const bool request = coin(mix);
  // Half the names are "hostile", a quarter are empty and a quarter are 51 characters long.
  Json name = coin(mix) ? Json("hostile") : (coin(mix) ? Json("") : Json(std::string(51, 'n')));
  Json body = {{"type", request ? "contact-request" : "contact-response"}, {"displayName", name}};
  if (!request) body["accepted"] = true;
  return message("contact", std::move(body));
}

Draw keys(HostileMix& mix) {
  // The signature "00" is a single byte in hex, while an Ed25519 signature has 64, so neither
  // message carries a usable one. In half of the key exchanges the public key is "zz", which is
  // not hex either.
  if (coin(mix))
    return message("key-exchange", {{"type", "key-exchange"},
                                    {"x25519PublicKey", coin(mix) ? hex_key(mix) : "zz"},
                                    {"signature", "00"},
                                    {"appVersion", 7}});
  return message("key-rotated", {{"type", "key-rotated"},
                                 {"oldPublicKey", hex_key(mix)},
                                 {"newPublicKey", hex_key(mix)},
                                 {"signature", "00"}});
}

Draw group(HostileMix& mix) {
  // Only four group IDs exist, so invites, removals and leaves drawn separately often meet on the
  // same group.
  const std::string id = "hostile-group-" + std::to_string(below(mix, 4));
  switch (below(mix, 3)) {
    case 0: {
      Json group = {{"id", id}, {"name", coin(mix) ? "noise" : ""}, {"members", {mix.self(), mix.victim()}}};
      return message("group-invite", {{"type", "group-invite"}, {"group", group}});
    }
    case 1:
      return message("group-member-removed",
                     {{"type", "group-member-removed"}, {"groupId", id}, {"removedPeerId", mix.victim()}});
    default:
      return message("group-leave", {{"type", "group-leave"}, {"groupId", coin(mix) ? Json(id) : Json(5)}});
  }
}

Draw sync_request(HostileMix& mix) {
  return message("sync-request", {{"type", "sync-request"},
                                  {"conversationWith", coin(mix) ? mix.self() : mix.victim()},
                                  {"knownIds", fresh_ids(below(mix, 4))}});
}

// Chats sent before, again through history sync: the receiver must not store them twice.
Draw sync_response(HostileMix& mix) {
  Json messages = Json::array();
  for (std::size_t i = 0, n = 1 + below(mix, 4); i < n; ++i) {
    auto again = mix.replay();
    // Reactions, edits and deletions share the replay ring and are skipped here, so 1 to 4 tries
    // may yield fewer chats, or none. What passes was made by valid_chat(), so parsing it and
    // taking its "message" works.
    if (!again || again->type != "chat") continue;
    messages.push_back(Json::parse(again->text)["message"]);
  }
  // This record has a number for its ID and nothing else. It comes last, so the receiver meets it
  // after any good records in the same list.
  messages.push_back({{"id", 5}});
  return message("sync-response", {{"type", "sync-response"}, {"messages", messages}});
}

Draw change_sync(HostileMix& mix) {
  switch (below(mix, 3)) {
    case 0:
      return message("cr-sync", {{"type", "cr-sync-request"}, {"siteId", hex_key(mix)}, {"sinceVersion", 0}});
    case 1:
      return message(
          "cr-sync",
          {{"type", "cr-sync-response"}, {"changes", {{{"table", "messages"}}}}, {"dbVersion", 0}});
    default:
      return message("cr-sync", {{"type", "cr-sync-push"}});
  }
}

// Three possible URLs on loopback keep the set of advertised servers small and make repeats
// common.
Draw known_servers(HostileMix& mix) {
  return message("known-servers",
                 {{"type", "known-servers"},
                  {"urls", Json::array({"ws://127.0.0.1:9/hostile-" + std::to_string(below(mix, 3))})}});
}

// Both branches of the size take the type double, so the negative size is written as -1.0 and the
// large one in floating-point form too.
Draw file_offer(HostileMix& mix) {
  return message("file-offer", {{"type", "file-offer"},
                                {"fileId", client::make_ulid()},
                                {"fileName", "../../hostile.bin"},
                                {"fileSize", coin(mix) ? 1e15 : -1}});
}

// The ID is made on the spot, so these steps belong to no transfer offered earlier. Some are also
// wrong in themselves: chunk 3 of 2, a file name that climbs out of its folder, a start chunk of
// -4.
Draw file_step(HostileMix& mix) {
  const std::string id = client::make_ulid();
  switch (below(mix, 7)) {
    case 0:
      return message("file-step", {{"type", "file-accept"}, {"fileId", id}});
    case 1:
      return message(
          "file-step",
          {{"type", "file-chunk"}, {"fileId", id}, {"chunkIndex", 3}, {"totalChunks", 2}, {"data", "AAAA"}});
    case 2:
      return message("file-step", {{"type", "dir-offer"},
                                   {"dirId", id},
                                   {"dirName", "d"},
                                   {"files", {{{"name", "a"}, {"size", 1}}}}});
    case 3:
      return message("file-step", {{"type", "file-request"}, {"dirId", id}, {"fileName", "../etc/passwd"}});
    case 4:
      return message("file-step", {{"type", "resume-transfer"},
                                   {"fileId", id},
                                   {"fileName", "f"},
                                   {"fileSize", 10},
                                   {"fileHash", ""},
                                   {"receivedChunks", 0},
                                   {"totalChunks", 1}});
    case 5:
      return message("file-step", {{"type", "resume-accept"}, {"fileId", id}, {"startChunk", -4}});
    default:
      return message("file-step", {{"type", "resume-reject"}, {"fileId", id}});
  }
}

// The call steps are drawn independently, so an answer or an end can arrive with no offer before
// it.
Draw call(HostileMix& mix) {
  switch (below(mix, 4)) {
    case 0:
      return message("call", {{"type", "call-offer"}, {"mediaType", coin(mix) ? "audio" : "hologram"}});
    case 1:
      return message("call", {{"type", "call-answer"}, {"accepted", coin(mix)}});
    case 2:
      return message("call", {{"type", "call-end"}});
    default:
      return message("call", {{"type", "screen-share"}, {"sharing", true}});
  }
}

Draw voice(HostileMix& mix) {
  return message("voice", {{"type", coin(mix) ? "voice-sdp" : "voice-ice"}, {"sdp", "v=0"}});
}

Draw unknown_type(HostileMix& mix) {
  return message("unknown-type", {{"type", "hostile-" + std::to_string(below(mix, 1000))}});
}

// These are valid JSON, but none has a usable type: four are not objects and the last has an empty
// type. The draw is built directly because message() expects an object to search.
Draw without_type(HostileMix& mix) {
  static constexpr std::array<const char*, 5> kTexts = {"null", "[1]", "42", "\"chat\"",
                                                        R"({"type":"","v":1})"};
  return {"no-type", {}, kTexts[below(mix, kTexts.size())]};
}

// The four fail in different ways: a bracket that does not match, bytes that are not UTF-8, a
// closing brace at the start, and control characters.
Draw malformed(HostileMix& mix) {
  // Each fails at once: a text cut short would make the receiver join it to the next.
  static constexpr std::array<const char*, 4> kTexts = {R"({"type":"chat"])", "{\"type\":\"\xff\xfe\"}", "}{",
                                                        "\x01\x02"};
  return {"malformed", {}, kTexts[below(mix, kTexts.size())]};
}

Draw nested(HostileMix& mix) {
  // The first form is 100 000 arrays deep and 200 000 bytes long. The second hides 10 000 nested
  // objects inside what starts as a chat. Both are joined as plain text, so no nested Json value
  // has to be built or dumped on this side.
  if (coin(mix)) return {"nested", {}, std::string(kNestingDepth, '[') + std::string(kNestingDepth, ']')};
  std::string text = R"({"type":"chat","message":)";
  for (std::size_t i = 0; i < kNestingDepth / 10; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(kNestingDepth / 10, '}');
  text += "}";
  return {"nested", {}, text};
}

Draw oversized(HostileMix& mix) {
  const std::size_t size = coin(mix) ? kOversizedBytes : kJustOverBytes;
  const std::string head = R"({"type":"chat","pad":")";
  // The padding leaves room for the head and the two closing characters, so the text has exactly
  // the chosen size. For 524289 bytes: 22 of head, 524265 of padding and 2 to close.
  return {"oversized", {}, head + std::string(size - head.size() - 2, 'o') + "\"}"};
}

struct Entry {
  Generator generate;
  double weight;
};

// Weights per about 740 texts; the limited kinds (typing 20, presence 10,
// calls 10, timer 10, reactions 30, receipts 60 per second) come at several
// times their limit at 1000 texts a second.
constexpr std::array<Entry, 28> kMix = {{
    {valid_chat, 20},   {invalid_chat, 20}, {replayed, 60},   {delivered, 100},   {read, 100},
    {reaction, 70},     {edit, 20},         {deletion, 15},   {timer, 40},        {typing, 70},
    {newer_typing, 10}, {presence, 40},     {contact, 10},    {keys, 8},          {group, 11},
    {sync_request, 3},  {sync_response, 5}, {change_sync, 6}, {known_servers, 5}, {file_offer, 4},
    {file_step, 14},    {call, 50},         {voice, 6},       {unknown_type, 15}, {without_type, 15},
    {malformed, 15},    {nested, 5},        {oversized, 1},
}};

// The weights are relative and need not reach a round total. They add up to 738, so at 1000 texts
// a second typing with weight 70 comes about 95 times and oversized with weight 1 about once or
// twice. The drawn number is an index into kMix, so both must keep the same order.
std::discrete_distribution<std::size_t> mix_distribution() {
  std::vector<double> weights;
  for (const Entry& entry : kMix) weights.push_back(entry.weight);
  return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

}  // namespace

// The seed fixes which kinds are drawn and the random values inside them. IDs from make_ulid() do
// not use this generator, so two runs with one seed still differ in their IDs.
HostileMix::HostileMix(std::string self, std::string victim, std::uint64_t seed)
    : self_(std::move(self)), victim_(std::move(victim)), random_(seed), pick_(mix_distribution()) {}

// Counting happens as the text is handed out, so the tally covers what was drawn, whether or not
// the caller manages to send it. The size is added before the text is moved away.
std::string HostileMix::next() {
  Draw draw = kMix[pick_(random_)].generate(*this);
  ++byLabel_[draw.label];
  if (!draw.type.empty()) ++byType_[draw.type];
  bytes_ += draw.text.size();
  return std::move(draw.text);
}

Json HostileMix::tally() const {
  return {
      {"byLabel", byLabel_}, {"byType", byType_}, {"validChats", validChatIds_.size()}, {"bytes", bytes_}};
}

// Appends until the ring holds 256 draws, then overwrites one slot at a time and wraps from 255 to
// 0, so replays come from the recent past.
void HostileMix::remember(const Draw& draw) {
  if (replayable_.size() < kReplayable) return replayable_.push_back(draw);
  replayable_[replayNext_] = draw;
  replayNext_ = (replayNext_ + 1) % kReplayable;
}

// Returns a copy, so replayed() can change the label without altering the remembered draw.
std::optional<HostileMix::Draw> HostileMix::replay() {
  if (replayable_.empty()) return std::nullopt;
  return replayable_[below(*this, replayable_.size())];
}

// Once a chat has been sent, three IDs in four are real and the rest are new ones nobody has seen.
// The empty check must come first, since below() cannot take a length of 0.
std::string HostileMix::knownChatId() {
  if (validChatIds_.empty() || below(*this, 4) == 0) return client::make_ulid();
  return validChatIds_[below(*this, validChatIds_.size())];
}

// The list is not trimmed: its length is the validChats figure in the tally, so dropping old IDs
// would make that count too low.
void HostileMix::countValidChat(const std::string& id) { validChatIds_.push_back(id); }

}  // namespace tessaryn::tools
