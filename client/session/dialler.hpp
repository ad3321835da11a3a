// Dialler: which installation opens a link to a contact, and what happens
// when both do at once. Of two peers, the one with the smaller peer ID makes
// the offer; two devices of one identity both offer (neither can know the
// other is there) and, when their offers cross, the smaller device ID wins.
// A crossing offer from the winner replaces the loser's own link, so exactly
// one link survives. An offer of ours still unanswered after the crossing
// window was most likely lost (sent while the other side was away) and yields
// to any offer that arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/clock.hpp"

namespace tessaryn::client {

class ConnectionManager;
class LinkSignaling;
class PeerLink;

struct DialIdentity {
  std::string peerId;
  std::string deviceId;  // empty when unknown
};

// True when `local` makes the offer to `remote`.
bool dials_first(const DialIdentity& local, const DialIdentity& remote);

inline constexpr std::chrono::milliseconds kOfferCrossingWindow{10000};

class Dialler {
 public:
  using LocalIdentity = std::function<std::optional<DialIdentity>()>;
  using Clock = std::function<std::int64_t()>;  // ms

  Dialler(ConnectionManager& links, LinkSignaling& signaling, LocalIdentity local, Clock clock = now_ms);

  // Offers to the peer when it is listed online, has no open or negotiating
  // link and this side dials first (own devices: always). True when it dialled.
  bool dialIfDue(const std::string& peerId, bool listedOnline);
  // The same, whatever the order: for a peer that may not dial although it
  // should (an asker whose request was just accepted here learns that only on
  // a link; a peer may still hold a link to this installation's previous run).
  bool dialInAnyOrder(const std::string& peerId, bool listedOnline);
  // An "offer" arrived from the peer. False when it crosses our own pending
  // offer and ours wins (it is dropped); true otherwise, after dropping our
  // losing link when there was a crossing, so the offer gets a fresh one.
  bool admitOffer(const std::string& peerId, const std::optional<std::string>& remoteDeviceId);

 private:
  bool dial(const std::string& peerId, bool listedOnline, bool anyOrder);

  ConnectionManager& links_;
  LinkSignaling& signaling_;
  struct Dial {
    std::weak_ptr<PeerLink> link;
    std::int64_t at = 0;
  };

  LocalIdentity local_;
  Clock clock_;
  std::map<std::string, Dial> dialled_;
};

}  // namespace tessaryn::client
