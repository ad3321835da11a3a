// Counting and cutting the bridge's unfinished requests; see unfinished_requests.hpp.
#include "shell/unfinished_requests.hpp"

#include <algorithm>
#include <optional>

#include "client/runtime/glib_ptr.hpp"

namespace tessaryn {
namespace {

// Identifies a connection by its remote end, the one thing both admit and finished are given.
struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
};

std::optional<Endpoint> endpoint_of(GSocketAddress* remote) {
  if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return std::nullopt;
  auto* inet = G_INET_SOCKET_ADDRESS(remote);
  // GLib returns a newly allocated string, which GCharPtr frees; the inet address itself is only
  // borrowed.
  const client::GCharPtr text(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
  return Endpoint{text.get(), g_inet_socket_address_get_port(inet)};
}

}  // namespace

UnfinishedRequests::Pending::Pending(GSocket* socket_in, std::string address_in, std::uint16_t port_in,
                                     AddressSlots::Slot slot_in)
    : address(std::move(address_in)),
      port(port_in),
      slot(std::move(slot_in)),
      deadline(std::chrono::steady_clock::now() + kRequestTimeout) {
  g_weak_ref_init(&socket, socket_in);
}

UnfinishedRequests::Pending::~Pending() { g_weak_ref_clear(&socket); }

client::GObjectRef<GSocket> UnfinishedRequests::Pending::socketIfAlive() const {
  // g_weak_ref_get returns a new strong reference or null, so it is adopted without adding
  // another.
  return client::GObjectRef<GSocket>::adopt(static_cast<GSocket*>(g_weak_ref_get(&socket)));
}

UnfinishedRequests::~UnfinishedRequests() {
  // The timer holds a bare pointer to this object and must not fire after it is gone.
  if (timer_) g_source_remove(timer_);
}

void UnfinishedRequests::admit(GSocket* socket, GSocketAddress* remote) {
  auto endpoint = endpoint_of(remote);
  if (!endpoint) return;
  // Connections whose client already hung up hold no descriptor any more.
  std::erase_if(pending_, [](const Pending& p) {
    const auto socket = p.socketIfAlive();
    return !socket || g_socket_is_closed(socket.get());
  });
  auto slot = slots_.take(endpoint->address);
  if (!slot) {
    // With 16 entries held by one address, the 17th connection cuts that address's first entry,
    // and the second take gets the slot this freed.
    cutOldestFrom(endpoint->address);
    if (auto freed = slots_.take(endpoint->address)) slot.emplace(std::move(*freed));
  }
  if (!slot) return;
  pending_.emplace_back(socket, endpoint->address, endpoint->port, std::move(*slot));
  // A running timer already aims at an earlier deadline than the new entry's, so it can stay.
  if (!timer_) schedule();
}

void UnfinishedRequests::finished(GSocketAddress* remote) {
  auto endpoint = endpoint_of(remote);
  if (!endpoint) return;
  // Drops the entry and its slot but leaves the socket alone. If the connection was already cut,
  // nothing matches.
  std::erase_if(pending_,
                [&](const Pending& p) { return p.port == endpoint->port && p.address == endpoint->address; });
}

// The client sees its connection end; libsoup, reading it, sees the end of
// the stream and lets the socket go.
void UnfinishedRequests::cut(std::list<Pending>::iterator it) {
  if (const auto socket = it->socketIfAlive()) g_socket_shutdown(socket.get(), TRUE, TRUE, nullptr);
  pending_.erase(it);
}

void UnfinishedRequests::cutOldestFrom(const std::string& address) {
  // New entries go to the end of the list, so the first match is the oldest from this address.
  auto oldest =
      std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.address == address; });
  if (oldest != pending_.end()) cut(oldest);
}

void UnfinishedRequests::schedule() {
  timer_ = 0;
  if (pending_.empty()) return;
  // Rounded up, so 3.2 ms becomes 4 ms. Rounding down would wake the timer before the deadline,
  // with nothing to cut yet.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().deadline -
                                                                 std::chrono::steady_clock::now());
  // A deadline already past gives a negative wait, which would turn into a huge delay when cast to
  // guint; 0 fires at once.
  timer_ = g_timeout_add(static_cast<guint>(std::max<long>(wait.count(), 0)), &UnfinishedRequests::onDeadline,
                         this);
}

gboolean UnfinishedRequests::onDeadline(gpointer self) {
  auto* requests = static_cast<UnfinishedRequests*>(self);
  const auto now = std::chrono::steady_clock::now();
  // The entry the timer was set for may have finished meanwhile. Then nothing is due, and
  // schedule() aims at the new front.
  while (!requests->pending_.empty() && requests->pending_.front().deadline <= now) {
    requests->cut(requests->pending_.begin());
  }
  // Stores a new timer ID or 0. The source running now ends through G_SOURCE_REMOVE, so its old ID
  // must not stay in timer_.
  requests->schedule();
  return G_SOURCE_REMOVE;
}

}  // namespace tessaryn
