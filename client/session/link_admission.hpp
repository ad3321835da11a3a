// LinkAdmission: whether a peer's offer may open a new link, and how long a
// link to a peer that is not (yet) a contact may stay. Every link costs
// descriptors and threads, so no peer may exhaust the process: at most
// kMaxLinks links at once, none while descriptors run low, at most
// kMaxStrangerLinks to strangers and peers with a request under way, and each
// of those closed once its window ends unless a request was accepted by then.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "client/runtime/timer.hpp"

namespace tessaryn::client {

class ConnectionManager;
class MetricsStore;
struct HandlerContext;

inline constexpr std::size_t kMaxLinks = 64;
inline constexpr std::size_t kMaxStrangerLinks = 8;
inline constexpr std::size_t kDescriptorReserve = 128;  // left for the stores, the bridge and the page
inline constexpr std::chrono::milliseconds kStrangerLinkWindow{60000};

class LinkAdmission {
 public:
  using FreeDescriptors = std::function<std::size_t()>;

  LinkAdmission(const HandlerContext& ctx, ConnectionManager& links, MetricsStore& metrics,
                std::chrono::milliseconds strangerWindow = kStrangerLinkWindow,
                FreeDescriptors freeDescriptors = {});

  // An offer for a new link from the peer: false (logged and counted as
  // "links.refused.<reason>") when it must not open one.
  bool admit(const std::string& peerId);
  // The peer's link opened: a stranger's starts its window.
  void opened(const std::string& peerId);
  void closed(const std::string& peerId);

 private:
  bool isStranger(const std::string& peerId) const;
  void windowEnded(std::string peerId);  // a copy: the timer holding the ID goes first

  const HandlerContext& ctx_;
  ConnectionManager& links_;
  MetricsStore& metrics_;
  std::chrono::milliseconds strangerWindow_;
  FreeDescriptors freeDescriptors_;
  std::map<std::string, Timer> windows_;
};

}  // namespace tessaryn::client
