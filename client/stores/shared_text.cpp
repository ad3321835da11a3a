// The table of shared texts; see shared_text.hpp. The last handle of a value
// drops it under the table's lock, so a handle made concurrently from the
// table either finds the entry alive or makes a fresh one.
#include "client/stores/shared_text.hpp"

#include <mutex>
#include <unordered_map>

namespace tessaryn::client {

struct SharedText::Entry {
  std::atomic<std::uint32_t> refs{1};
  const std::string text;
};

namespace {

struct Table {
  std::mutex lock;
  // Keyed by a view of the entry's own text.
  std::unordered_map<std::string_view, void*> entries;
};

Table& table() {
  static Table* shared = new Table;  // never destroyed: handles may outlive static destruction
  return *shared;
}

const std::string kEmpty;

}  // namespace

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  Table& t = table();
  std::lock_guard hold(t.lock);
  if (auto found = t.entries.find(text); found != t.entries.end()) {
    entry_ = static_cast<Entry*>(found->second);
    entry_->refs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  entry_ = new Entry{{1}, std::string(text)};
  t.entries.emplace(entry_->text, entry_);
}

SharedText::SharedText(const SharedText& other) noexcept : entry_(other.entry_) {
  if (entry_) entry_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedText::~SharedText() {
  if (!entry_) return;
  // Above one, nobody can be dropping the entry: count down without the lock.
  std::uint32_t refs = entry_->refs.load(std::memory_order_relaxed);
  while (refs > 1)
    if (entry_->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
  Table& t = table();
  std::lock_guard hold(t.lock);
  if (entry_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  t.entries.erase(entry_->text);
  delete entry_;
}

const std::string& SharedText::str() const { return entry_ ? entry_->text : kEmpty; }

std::size_t SharedText::distinctValuesForTesting() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  return t.entries.size();
}

}  // namespace tessaryn::client
