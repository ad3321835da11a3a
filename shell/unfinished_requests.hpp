// UnfinishedRequests: the UI bridge's connections from the TCP accept until
// their HTTP request has been read. Each holds its remote address's slot and
// is cut at a deadline, so a local process cannot pile up sockets that never
// send a request (slow-loris). Every local process shares 127.0.0.1 with the
// page, so an address at its limit gives up its oldest unfinished connection
// rather than refusing the new one: a real request is read within
// milliseconds and is never the oldest for long.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <string>

#include "client/runtime/glib_ptr.hpp"
#include "core/app/address_slots.hpp"

namespace tessaryn {

class UnfinishedRequests {
 public:
  static constexpr unsigned kMaxPerAddress = 16;
  static constexpr std::chrono::seconds kRequestTimeout{10};

  UnfinishedRequests() = default;
  ~UnfinishedRequests();
  UnfinishedRequests(const UnfinishedRequests&) = delete;
  UnfinishedRequests& operator=(const UnfinishedRequests&) = delete;

  // Counts a just accepted connection from `remote`; the oldest unfinished
  // one from the same address is cut when the address is at its limit.
  void admit(GSocket* socket, GSocketAddress* remote);
  // The connection from `remote` has sent its whole request.
  void finished(GSocketAddress* remote);

 private:
  // Built in place in the list: the weak reference must not move.
  struct Pending {
    Pending(GSocket* socket, std::string address, std::uint16_t port, AddressSlots::Slot slot);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // The socket while its connection holds it, else null; a new reference.
    client::GObjectRef<GSocket> socketIfAlive() const;

    mutable GWeakRef socket;  // the connection alone decides how long the socket lives
    std::string address;
    std::uint16_t port;
    AddressSlots::Slot slot;
    std::chrono::steady_clock::time_point deadline;
  };

  static gboolean onDeadline(gpointer self);
  void cut(std::list<Pending>::iterator it);
  void cutOldestFrom(const std::string& address);
  void schedule();

  AddressSlots slots_{kMaxPerAddress};
  std::list<Pending> pending_;  // oldest first: every deadline is as far off
  guint timer_ = 0;
};

}  // namespace tessaryn
