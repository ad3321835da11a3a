// The hostile peer's set-up; see hostile_peer.hpp. Its contact request goes
// through the discovery server like an engine's; the victim, having
// accepted, dials it, and should that offer get lost the peer offers itself.
#include "tests/support/hostile_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaryn::test {
namespace {

// A child process plays the peer: commands go to it as JSON lines on stdin, and its events come
// back as JSON lines on stdout. The constructor waits for "ready" to learn the peer ID, then has
// the victim accept a contact request and waits for the link. All reading passes through next(),
// which consumes what it skips, so events must be awaited in the order they arrive.
constexpr auto kSetUpLimit = std::chrono::seconds(60);
constexpr auto kOwnOfferAfter = std::chrono::seconds(10);

}  // namespace

HostilePeer::HostilePeer(const std::string& discoveryUrl, EngineProcess& victim)
    : child_(link_peer_path(), {"--discovery", discoveryUrl, "--loopback", "--quiet"}, {}),
      victimId_(victim.peerId()) {
  auto ready = event("ready", kSetUpLimit);
  if (!ready) {
    // Returning here leaves linked_ false, which is how the caller learns of the failure.
    ADD_FAILURE() << "the hostile peer never registered; stderr: " << child_.stderrText();
    return;
  }
  peerId_ = ready->value("peerId", "");
  linked_ = befriend(victim);
}

bool HostilePeer::befriend(EngineProcess& victim) {
  child_.writeLine(Json{{"cmd", "contactRequest"}, {"peer", victimId_}, {"name", "hostile"}}.dump());
  const std::string self = peerId_;
  if (!victim.bridge().waitEvent(
          "contactRequest", [&self](const Json& data) { return data["peerId"] == self; }, kSetUpLimit)) {
    ADD_FAILURE() << "the victim saw no contact request from the hostile peer";
    return false;
  }
  victim.bridge().ok("session.respondToContactRequest", {{"peerId", self}, {"accepted", true}});
  // The victim gets 10 s to open the link by its own offer; after that the peer offers itself and
  // waits up to 60 s more.
  if (event("open", kOwnOfferAfter)) return true;
  child_.writeLine(Json{{"cmd", "offer"}, {"peer", victimId_}}.dump());
  if (event("open", kSetUpLimit)) return true;
  ADD_FAILURE() << "the hostile peer never linked to the victim; stderr: " << child_.stderrText();
  return false;
}

void HostilePeer::startFlood(std::uint32_t rate, std::chrono::milliseconds duration, std::uint64_t seed) {
  child_.writeLine(Json{
      {"cmd", "flood"}, {"peer", victimId_}, {"rate", rate}, {"durationMs", duration.count()}, {"seed", seed}}
                       .dump());
}

std::optional<Json> HostilePeer::floodEvent(std::chrono::milliseconds wait) {
  // Flood events are recognised by their "cmd" field, while event() goes by "ev".
  return next([](const Json& event) { return event.value("cmd", "") == "flood"; }, wait);
}

std::optional<Json> HostilePeer::event(const std::string& ev, std::chrono::milliseconds wait) {
  return next([&ev](const Json& event) { return event.value("ev", "") == ev; }, wait);
}

std::optional<Json> HostilePeer::next(const std::function<bool(const Json&)>& match,
                                      std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is rounded down, so 0.4 ms would become 0; at least 1 ms is passed on.
    auto line = child_.readLine(std::max(left, std::chrono::milliseconds(1)));
    if (!line) return std::nullopt;
    // With exceptions off, a line that is not JSON gives a discarded value, which is_object()
    // rejects, so plain text is skipped.
    Json json = Json::parse(*line, nullptr, false);
    if (json.is_object() && match(json)) return json;
  }
  return std::nullopt;
}

}  // namespace tessaryn::test
