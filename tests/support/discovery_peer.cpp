// The discovery test client and /health; see discovery_peer.hpp.
#include "tests/support/discovery_peer.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "core/app/bounded_json.hpp"

namespace tessaryn::test {

// The key pair is dereferenced at once, so the pointer must not be null. Peers built from the same
// pointer have the same peer ID.
Peer::Peer(const DiscoveryServerProcess& server, std::shared_ptr<TestKeyPair> shared_keys)
    : keys_owner(std::move(shared_keys)), keys(*keys_owner), ws(server.url()) {
  EXPECT_TRUE(ws.connected());
}

Json Peer::registerMessage(const std::string& name, const Json& geo) const {
  Json message = {
      {"type", "register"}, {"peerId", keys.peerId()}, {"displayName", name}, {"deviceId", "dev-1"}};
  // A null geo is left out of the message, not sent as null.
  if (!geo.is_null()) message["geo"] = geo;
  return message;
}

// Registers, then signs the nonce from the server's challenge to prove that it holds the key. It
// returns without waiting for the server's verdict, so a caller has to look for that itself; an
// empty string means no challenge came.
std::string Peer::join(const std::string& name, const Json& geo) {
  ws.send(registerMessage(name, geo));
  auto challenge = ws.nextOf("challenge");
  if (!challenge) {
    ADD_FAILURE() << "no challenge";
    return "";
  }
  const std::string nonce = (*challenge)["nonce"];
  ws.send({{"type", "challenge-response"}, {"signature", keys.signHex(nonce)}});
  return nonce;
}

// `wait` applies to each map, not to the whole call: 5 maps with a wait of 2 s can take almost 10
// s. The first wait that runs out ends the search.
std::optional<Json> Peer::mapUntil(const std::function<bool(const Json& topology)>& test, int maps,
                                   std::chrono::milliseconds wait) {
  for (int i = 0; i < maps; ++i) {
    auto map = ws.nextOf("network-map", wait);
    if (!map) return std::nullopt;
    if (test((*map)["topology"])) return map;
  }
  return std::nullopt;
}

// With `listed` false it waits for a map that lacks the peer, as after a departure.
std::optional<Json> Peer::mapWhere(const std::string& peer_id, bool listed) {
  return mapUntil([&](const Json& topology) {
    bool found = false;
    for (const auto& p : topology["peers"]) found = found || p["peerId"] == peer_id;
    return found == listed;
  });
}

// Blocks until the server answers. A failed request, a status other than 200 and a body that does
// not parse all give null.
Json health(const DiscoveryServerProcess& server) {
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new("GET", (server.httpUrl() + "/health").c_str());
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr);
  Json result = nullptr;
  if (body && soup_message_get_status(msg) == SOUP_STATUS_OK) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // The bytes carry no terminating zero, so the size is passed along.
    auto parsed = parse_bounded_json(std::string_view(data, size));
    if (parsed) result = std::move(parsed).value();
  }
  if (body) g_bytes_unref(body);
  g_object_unref(msg);
  g_object_unref(session);
  return result;
}

// Gives text in every case, so a failed comparison shows whether no message came or one without a
// "message" field.
std::string error_text(const std::optional<Json>& message) {
  return message ? message->value("message", "(no message)") : "(nothing)";
}

}  // namespace tessaryn::test
