// The dispatch steps, in their order: size, parse, type, voice signals,
// version, catalogue (rate limit, fields, sender rules, replay keys), handler; see
// dispatcher.hpp.
#include "client/protocol/dispatcher.hpp"

#include <exception>
#include <utility>

#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_message_catalogue.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/protocol/peer_standing.hpp"
#include "client/protocol/sender_rules.hpp"
#include "client/protocol/wire.hpp"
#include "client/runtime/json_fields.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/uncaught_failure.hpp"
#include "client/stores/metrics_store.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn::client {
namespace {

constexpr const char* kRejected = "webrtc.rejected";
constexpr const char* kRateLimited = "webrtc.rate_limited";
constexpr const char* kRefused = "webrtc.refused.";  // and the sender's standing

// The `v` of a message that claims a newer protocol than ours; nothing for
// our own version, none at all (which means ours) or a value not a number.
std::optional<Json> newer_version(const Json& message) {
  auto v = message.find("v");
  if (v == message.end() || !v->is_number() || !(v->get<double>() > kProtocolVersion)) return std::nullopt;
  return *v;
}

// Drops the listed IDs that are repeats; false when none is left.
bool keep_fresh_ids(Json& message, const std::vector<std::string>& keys, Dispatcher& dispatcher) {
  Json fresh = Json::array();
  const Json& ids = message.at("messageIds");
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!dispatcher.isRepeat(keys[i])) fresh.push_back(ids[i]);
  if (fresh.empty()) return false;
  message["messageIds"] = std::move(fresh);
  return true;
}

}  // namespace

Dispatcher::Dispatcher(MetricsStore& metrics, Clock clock) : metrics_(metrics), clock_(std::move(clock)) {}

void Dispatcher::setHandler(const std::string& kind, PeerMessageHandler handler) {
  handlers_[kind] = std::move(handler);
}

void Dispatcher::setHandlers(std::initializer_list<std::pair<const char*, PeerMessageFunction>> handlers) {
  for (const auto& [kind, handler] : handlers) {
    setHandler(kind, [handler](HandlerContext& ctx, const std::string& peerId, const Json& message) {
      return handler(ctx, peerId, message);
    });
  }
}

bool Dispatcher::rateAllowed(const std::string& peerId, const std::string& rateClass) {
  const RateClass* limits = find_rate_class(rateClass);
  if (!limits || rateLimiter_.allow(peerId, *limits, clock_())) return true;
  metrics_.count(kRateLimited);
  return false;
}

bool Dispatcher::isRepeat(const std::string& key) { return replayFilter_.isRepeat(key, clock_()); }

void Dispatcher::reject(const std::string& text, const std::string& peerId) {
  logger().webrtc.warn(text, short_peer_id(peerId));
  metrics_.count(kRejected);
}

void Dispatcher::refuse(HandlerContext& ctx, PeerStanding standing, const std::string& peerId,
                        const std::string& kindName) {
  const std::string_view name = peer_standing_name(standing);
  logger().webrtc.debug("refused", kindName, "from", std::string(name), short_peer_id(peerId));
  metrics_.count(std::string(kRefused) + std::string(name));
  // A caller who may not ring us hears a refusal at once rather than ringing on.
  if (kindName == "call-offer")
    send_to_peer(ctx.connMgr, peerId, {{"type", "call-answer"}, {"accepted", false}});
}

void Dispatcher::rejectFailure(const std::string& peerId, std::exception_ptr failure) {
  logger().webrtc.warn("invalid message from", short_peer_id(peerId), describe_failure(failure).error);
  metrics_.count(kRejected);
}

Task<void> Dispatcher::dispatch(HandlerContext& ctx, std::string peerId, std::string text) {
  // Every UTF-16 unit takes at least one UTF-8 byte, so the byte bound also
  // keeps the unit bound.
  static_assert(kMaxPeerMessageUnits >= kMaxPeerMessageBytes);
  if (text.size() > kMaxPeerMessageBytes) {
    logger().webrtc.warn("rejected oversized message from " + short_peer_id(peerId) + "...");
    metrics_.count(kRejected);
    co_return;
  }
  auto alive = lifetime_.watch();
  std::exception_ptr failure;
  try {
    auto parsed = parse_bounded_json(text);
    // null is no value at all, unlike an array or a number that merely lacks a type.
    if (!parsed || parsed->is_null()) {
      logger().webrtc.warn("invalid message from", short_peer_id(peerId), parsed ? "null" : parsed.error());
      metrics_.count(kRejected);
      co_return;
    }
    Json message = std::move(*parsed);
    const Json* type = field(message, "type");
    if (!is_non_empty_text(type)) {
      reject("rejected message without type from", peerId);
      co_return;
    }
    std::string kindName = type->get<std::string>();
    if (is_voice_signal(kindName)) {
      // Unlimited by design while a bot call negotiates, so nobody else may send them.
      if (!ctx.expectsVoiceSignal || !ctx.expectsVoiceSignal(peerId)) {
        reject("rejected unexpected voice signal from", peerId);
        co_return;
      }
      if (ctx.onCallSignal) ctx.onCallSignal(peerId, message);
      co_return;
    }
    if (auto version = newer_version(message))
      logger().webrtc.warn("peer " + short_peer_id(peerId) + " uses protocol v" + version->dump() +
                           " (we support v1)");
    const PeerMessageKind* kind = find_peer_message_kind(kindName);
    if (!kind) {
      reject("rejected unknown message type from", peerId);
      co_return;
    }
    if (!rateAllowed(peerId, std::string(kind->rateClass))) co_return;
    if (!kind->valid(message, peerId)) {
      if (kind->rejection) reject(kind->rejection, peerId);
      co_return;
    }
    if (kind->normalize) kind->normalize(message);
    if (const PeerStanding standing = peer_standing(ctx, peerId);
        !may_send(ctx, standing, peerId, kindName, message)) {
      refuse(ctx, standing, peerId, kindName);
      co_return;
    }
    if (kind->replayKeys) {
      auto keys = kind->replayKeys(message, peerId);
      bool fresh = kind->perListedId ? keep_fresh_ids(message, keys, *this) : !isRepeat(keys.front());
      if (!fresh) co_return;
    }
    if (kind->callSignal) {
      if (ctx.onCallSignal) ctx.onCallSignal(peerId, message);
      co_return;
    }
    auto slot = handlers_.find(kindName);
    if (slot == handlers_.end() || !slot->second) {
      logger().webrtc.debug("no handler for", kindName, "from", short_peer_id(peerId));
      co_return;
    }
    PeerMessageHandler handler = slot->second;  // the slot may change while the handler waits
    if (!kind->waits) {
      spawn(runUnawaited(std::move(handler), ctx, std::move(peerId), std::move(message), alive));
      co_return;
    }
    co_await handler(ctx, peerId, message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive) rejectFailure(peerId, failure);
}

Task<void> Dispatcher::runUnawaited(PeerMessageHandler handler, HandlerContext& ctx, std::string peerId,
                                    Json message, Watch alive) {
  std::exception_ptr failure;
  try {
    co_await handler(ctx, peerId, message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive) rejectFailure(peerId, failure);
}

}  // namespace tessaryn::client
