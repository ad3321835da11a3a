// The test network of engines; see engine_network.hpp.
#include "tests/support/engine_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaryn::test {

// Engines are started against one shared discovery server, and their sessions are then watched
// over their bridges until they reach a wanted state. The waits poll a command or await an event;
// befriend chains them from connection through request and acceptance to an open link, recording a
// test failure at the step that fails. Engines are held by pointer, so a returned reference
// survives later additions. They are declared after the server and so stop before it.
EngineProcess& EngineNetwork::add(EngineOptions options) {
  options.discoveryUrl = discovery.url();
  engines.push_back(std::make_unique<EngineProcess>(std::move(options)));
  return *engines.back();
}

bool EngineNetwork::connected(EngineProcess& engine, std::chrono::milliseconds timeout) {
  // The started() test must come first, as bridge() dereferences a null pointer when the start
  // failed.
  return engine.started() &&
         engine.bridge()
             .poll(
                 "session.state", Json::object(),
                 [](const Json& state) { return state.value("connected", false); }, timeout)
             .has_value();
}

namespace {

bool lists_link_to(EngineProcess& engine, const std::string& peerId, std::chrono::milliseconds timeout) {
  return engine.bridge()
      .poll(
          "session.state", Json::object(),
          [&peerId](const Json& state) {
            const Json& linked = state["connectedPeerIds"];
            return std::find(linked.begin(), linked.end(), Json(peerId)) != linked.end();
          },
          timeout)
      .has_value();
}

bool accepted_contact(EngineProcess& engine, const std::string& peerId, std::chrono::milliseconds timeout) {
  return engine.bridge()
      .poll(
          "contacts.list", Json::object(),
          [&peerId](const Json& contacts) {
            for (const Json& contact : contacts)
              if (contact["peerId"] == peerId && contact["status"] == "accepted") return true;
            return false;
          },
          timeout)
      .has_value();
}

}  // namespace

bool EngineNetwork::linked(EngineProcess& a, EngineProcess& b, std::chrono::milliseconds timeout) {
  // Both directions are checked, since one side can list the link before the other does. The
  // second wait gets the full timeout again, so 60 s can become 120 s.
  return lists_link_to(a, b.peerId(), timeout) && lists_link_to(b, a.peerId(), timeout);
}

bool EngineNetwork::befriend(EngineProcess& from, EngineProcess& to, std::chrono::milliseconds timeout) {
  // The timeout applies to each wait, not to the whole method: two for the connections, one for
  // the request, two for the acceptance and two for the link.
  if (!connected(from, timeout) || !connected(to, timeout)) {
    ADD_FAILURE() << "not connected to the discovery server";
    return false;
  }
  from.bridge().ok("session.sendContactRequest", {{"peerId", to.peerId()}});
  const std::string asker = from.peerId();
  if (!to.bridge().waitEvent(
          "contactRequest", [&asker](const Json& data) { return data["peerId"] == asker; }, timeout)) {
    ADD_FAILURE() << to.options().username << " saw no contact request from " << from.options().username;
    return false;
  }
  to.bridge().ok("session.respondToContactRequest", {{"peerId", asker}, {"accepted", true}});
  // The accepting side is checked first; the asker learns of it only through the network, so its
  // contact list may lag behind.
  if (!accepted_contact(to, asker, timeout) || !accepted_contact(from, to.peerId(), timeout)) {
    ADD_FAILURE() << "the acceptance did not reach " << from.options().username;
    return false;
  }
  if (!linked(from, to, timeout)) {
    ADD_FAILURE() << from.options().username << " and " << to.options().username << " did not link";
    return false;
  }
  return true;
}

}  // namespace tessaryn::test
