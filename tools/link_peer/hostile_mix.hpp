// HostileMix: the traffic of a hostile peer, one text at a time, from a fixed
// seed: every kind a peer may send, with valid and broken fields, oversized
// and deeply nested texts, replays of its own earlier messages and receipts
// for IDs nobody sent. The kinds the receiver rate-limits come at several
// times their limit. It keeps a tally of what it made, so a driver can tell
// what the receiver should have stored, refused and rate-limited.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/app/json.hpp"

namespace tessaryn::tools {

class HostileMix {
 public:
  // `self` is the sender's own peer ID (its valid chats carry it), `victim` the receiver's.
  HostileMix(std::string self, std::string victim, std::uint64_t seed);

  // The next text to send.
  std::string next();

  // {"byLabel": {label: n}, "byType": {type: n}, "validChats": n, "bytes": n}:
  // byType counts every text that parses with a text `type` (valid or not),
  // which is what a receiver's rate windows see; validChats counts distinct
  // chat IDs sent with valid fields, each at most once however often replayed.
  Json tally() const;

  // One generated text, labelled by the abuse it carries. The generators
  // (in the .cpp) draw through the members below.
  struct Draw {
    std::string label;
    std::string type;  // what the receiver reads as `type`; empty when the text has none
    std::string text;
  };

  std::mt19937_64& random() { return random_; }
  const std::string& self() const { return self_; }
  const std::string& victim() const { return victim_; }
  // Keeps a valid message for later replays (a bounded, rolling set).
  void remember(const Draw& draw);
  // One remembered message, or nothing when none is kept yet.
  std::optional<Draw> replay();
  // One chat ID sent so far with valid fields, or a fresh unknown one.
  std::string knownChatId();
  void countValidChat(const std::string& id);

 private:
  std::string self_, victim_;
  std::mt19937_64 random_;
  std::discrete_distribution<std::size_t> pick_;
  std::vector<Draw> replayable_;
  std::size_t replayNext_ = 0;
  std::vector<std::string> validChatIds_;
  std::map<std::string, std::uint64_t> byLabel_, byType_;
  std::uint64_t bytes_ = 0;
};

}  // namespace tessaryn::tools
