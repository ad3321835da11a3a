// Lifetime: how a coroutine learns that the object it works for is gone.
// An owner (a store, a link, a client) holds a Lifetime member; a coroutine
// that touches the owner after a co_await takes a Watch before its first
// suspension and checks it after every resumption:
//
//   Task<void> Store::persist(Json row) {
//     auto alive = lifetime_.watch();
//     auto done = co_await call("db_add_message", row);
//     if (!alive) co_return;   // the store was destroyed meanwhile
//     ...
//   }
//
// Destroying the owner never cancels the command or timer in flight; the
// coroutine simply ends at its next check. Single-threaded like the loop.
#pragma once

#include <memory>

namespace tessaryn::client {

class Watch {
 public:
  explicit operator bool() const { return !token_.expired(); }

 private:
  friend class Lifetime;
  explicit Watch(std::weak_ptr<const char> token) : token_(std::move(token)) {}
  std::weak_ptr<const char> token_;
};

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  Watch watch() const { return Watch(token_); }

 private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

}  // namespace tessaryn::client
