// The retry loop of outgoing contact requests; see contact_request_queue.hpp.
#include "client/session/contact_request_queue.hpp"

#include <exception>
#include <vector>

#include "client/runtime/clock.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8

namespace tessaryn::client {
namespace {

// Keeps one entry per target and offers the due ones to the sender on a repeating timer. add
// starts the timer, remove and pass stop it when the queue is empty, and cleanup stops it
// outright. pass works from a copied list of targets, because the sender may change the queue
// while it runs.
std::string noun(ContactRequestKind kind) {
  return kind == ContactRequestKind::Decline ? "contact decline" : "contact request";
}

}  // namespace

ContactRequestQueue::ContactRequestQueue(std::chrono::milliseconds interval) : interval_(interval) {}

ContactRequestQueue::~ContactRequestQueue() { timer_.cancel(); }

void ContactRequestQueue::setRetrySender(RetrySender sender) { sender_ = std::move(sender); }

void ContactRequestQueue::add(const std::string& targetPeerId, const std::string& displayName,
                              ContactRequestKind kind) {
  // A replaced entry starts over: its last attempt is 0, so the next pass finds it due.
  entries_.put(targetPeerId, ContactRequestEntry{targetPeerId, displayName, kind, now_ms(), 0, 0});
  if (!timer_.pending()) {
    logger().sync.info("starting contact request retry loop");
    timer_ = Timer::every(interval_, [this] { pass(); });
  }
  logger().sync.info("added " + noun(kind) + " to retry queue: " + peer8(targetPeerId));
}

void ContactRequestQueue::remove(const std::string& targetPeerId) {
  const ContactRequestEntry* entry = entries_.find(targetPeerId);
  if (!entry) return;
  // Read before the erase, which leaves entry dangling.
  const std::string what = noun(entry->kind);
  entries_.erase(targetPeerId);
  logger().sync.info("removed " + what + " from retry queue: " + peer8(targetPeerId));
  if (entries_.size() == 0 && timer_.pending()) {
    timer_.cancel();
    logger().sync.info("stopped contact request retry loop");
  }
}

void ContactRequestQueue::cleanup() {
  timer_.cancel();
  entries_.clear();
  logger().sync.info("contact request manager cleaned up");
}

void ContactRequestQueue::pass() {
  const std::int64_t now = now_ms();
  // A timer pass can run a little short of a whole period after the previous
  // one; an entry sent in that pass is due again all the same.
  const std::int64_t due_after = interval_.count() - interval_.count() / 10;
  // With the default 5000 ms the threshold is 4500: an entry tried 4990 ms ago is due, one tried
  // 3000 ms ago waits.
  std::vector<std::string> due;
  for (const auto& [target, entry] : entries_)
    if (now - entry.lastAttempt >= due_after) due.push_back(target);
  for (const std::string& target : due) {
    ContactRequestEntry* entry = entries_.find(target);
    if (!entry) continue;  // answered meanwhile
    // Counted before the sender runs, so a call that throws is an attempt too.
    ++entry->attempts;
    entry->lastAttempt = now;
    const ContactRequestEntry sent = *entry;  // the sender may change the queue
    try {
      // A false result, an exception or a missing sender leaves the entry for a later pass.
      if (sender_ && sender_(sent)) remove(target);
    } catch (const std::exception& e) {
      logger().sync.error("Contact request retry callback failed:", e.what());
    }
  }
  if (entries_.size() == 0 && timer_.pending()) {
    timer_.cancel();
    logger().sync.info("stopped empty retry loop");
  }
}

}  // namespace tessaryn::client
