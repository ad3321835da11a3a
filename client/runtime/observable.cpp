// Observable notification; see observable.hpp.
#include "client/runtime/observable.hpp"

#include <vector>

namespace tessaryn::client {

Observable::Observable() : subscribers_(std::make_shared<Subscribers>()) {}

void Observable::notify() {
  ++version_;
  // Keeps the table alive should a subscriber destroy the store.
  const std::shared_ptr<Subscribers> table = subscribers_;
  std::vector<std::uint64_t> round;
  round.reserve(table->callbacks.size());
  for (const auto& [id, callback] : table->callbacks) round.push_back(id);
  for (std::uint64_t id : round) {
    auto it = table->callbacks.find(id);
    if (it == table->callbacks.end()) continue;
    Callback callback = it->second;  // a subscriber may remove itself
    callback();
  }
}

std::function<void()> Observable::subscribe(Callback callback) {
  const std::uint64_t id = subscribers_->next_id++;
  subscribers_->callbacks.emplace(id, std::move(callback));
  std::weak_ptr<Subscribers> table = subscribers_;
  return [table, id] {
    if (auto alive = table.lock()) alive->callbacks.erase(id);
  };
}

}  // namespace tessaryn::client
