// Sockets held per remote address: a listener takes a slot at the TCP accept
// and holds it for as long as it counts the socket (the discovery server
// until the socket is gone, the UI bridge until its request is read), so one
// address cannot hold descriptors without bound.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessaryn {

class AddressSlots {
 public:
  // One socket's place; gives it back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : counts_(std::move(other.counts_)), address_(std::move(other.address_)) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot() {
      if (!counts_) return;
      auto it = counts_->find(address_);
      if (--it->second == 0) counts_->erase(it);
    }

   private:
    friend class AddressSlots;
    using Counts = std::unordered_map<std::string, unsigned>;
    Slot(std::shared_ptr<Counts> counts, std::string address)
        : counts_(std::move(counts)), address_(std::move(address)) {}
    std::shared_ptr<Counts> counts_;
    std::string address_;
  };

  explicit AddressSlots(unsigned max_per_address) : max_(max_per_address) {}

  // A place for one more socket from `address`, or nothing at the limit.
  std::optional<Slot> take(const std::string& address) {
    unsigned& held = (*counts_)[address];
    if (held >= max_) {
      if (held == 0) counts_->erase(address);
      return std::nullopt;
    }
    ++held;
    return Slot(counts_, address);
  }

 private:
  unsigned max_;
  std::shared_ptr<Slot::Counts> counts_ = std::make_shared<Slot::Counts>();
};

}  // namespace tessaryn
