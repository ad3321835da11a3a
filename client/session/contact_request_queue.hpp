// ContactRequestQueue: what the user still owes a peer in the contact
// exchange: a request of ours that waits for an answer, or our decline of
// theirs that no link has carried yet. One entry per peer (a newer one
// replaces it). One repeating timer serves every entry and runs only while
// the queue holds one; each pass hands every due entry to the retry sender.
// There is no limit on attempts: a request leaves when the target answers, a
// decline once the sender reports it delivered, both when the session ends.
// Nothing is persisted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "client/runtime/timer.hpp"
#include "client/stores/insertion_ordered.hpp"

namespace tessaryn::client {

inline constexpr std::chrono::milliseconds kContactRequestRetryInterval{5000};

enum class ContactRequestKind { Request, Decline };

struct ContactRequestEntry {
  std::string targetPeerId;
  std::string displayName;  // the local user's name to send
  ContactRequestKind kind = ContactRequestKind::Request;
  std::int64_t startedAt = 0;
  int attempts = 0;
  std::int64_t lastAttempt = 0;  // ms; 0 until the first pass
};

class ContactRequestQueue {
 public:
  // True when the entry reached its target for good and leaves the queue.
  using RetrySender = std::function<bool(const ContactRequestEntry& entry)>;

  explicit ContactRequestQueue(std::chrono::milliseconds interval = kContactRequestRetryInterval);
  ~ContactRequestQueue();
  ContactRequestQueue(const ContactRequestQueue&) = delete;
  ContactRequestQueue& operator=(const ContactRequestQueue&) = delete;

  // The session lends it at start; without one the passes send nothing.
  void setRetrySender(RetrySender sender);

  // Adds or replaces the target's entry and starts the timer if it is idle.
  void add(const std::string& targetPeerId, const std::string& displayName,
           ContactRequestKind kind = ContactRequestKind::Request);
  // Drops the target's entry; the last one going stops the timer.
  void remove(const std::string& targetPeerId);
  // Session end: stops the timer and empties the queue.
  void cleanup();

  const ContactRequestEntry* find(const std::string& targetPeerId) const {
    return entries_.find(targetPeerId);
  }
  bool holds(const std::string& targetPeerId, ContactRequestKind kind) const {
    const ContactRequestEntry* entry = entries_.find(targetPeerId);
    return entry && entry->kind == kind;
  }
  std::size_t size() const { return entries_.size(); }
  bool running() const { return timer_.pending(); }

 private:
  void pass();

  std::chrono::milliseconds interval_;
  RetrySender sender_;
  InsertionOrdered<ContactRequestEntry> entries_;
  Timer timer_;
};

}  // namespace tessaryn::client
