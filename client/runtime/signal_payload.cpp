// Structural validation only: the types of the fields and the presence of
// both candidate keys, null allowed; the SDP itself is the stack's business.
#include "client/runtime/signal_payload.hpp"

#include <cmath>
#include <limits>

namespace tessaryn::client {

const char* signal_type_name(SignalPayload::Type type) {
  switch (type) {
    case SignalPayload::Type::Offer:
      return "offer";
    case SignalPayload::Type::Answer:
      return "answer";
    case SignalPayload::Type::IceCandidate:
      return "ice-candidate";
  }
  return "offer";
}

Json SignalPayload::toJson() const {
  Json out = {{"type", signal_type_name(type)}};
  // Offers and answers leave out the candidate keys. renegotiation is written only when true,
  // since fromJson reads its absence as false.
  if (type != Type::IceCandidate) {
    out["sdp"] = sdp;
    if (type == Type::Offer && deviceId) out["deviceId"] = *deviceId;
    if (type == Type::Offer && renegotiation) out["renegotiation"] = true;
    return out;
  }
  out["candidate"] = candidate;
  // Both keys are always written, as null when unset, because fromJson rejects a candidate that
  // lacks either.
  out["sdpMid"] = sdpMid ? Json(*sdpMid) : Json(nullptr);
  out["sdpMLineIndex"] = sdpMLineIndex ? Json(*sdpMLineIndex) : Json(nullptr);
  return out;
}

namespace {

std::optional<int> whole_number(const Json& value) {
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
      return static_cast<int>(n);
    return std::nullopt;
  }
  // A float counts when it has no fraction: 2.0 gives 2, while 1.5 falls through to nothing. The
  // range is checked before the cast because converting an out-of-range double to int is
  // undefined.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) <= std::numeric_limits<int>::max())
      return static_cast<int>(d);
  }
  return std::nullopt;
}

}  // namespace

Result<SignalPayload> SignalPayload::fromJson(const Json& json) {
  // The order matters: contains must succeed before the const operator[], which needs an existing
  // key.
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
    return fail("payload has no type");
  const auto& type = json["type"].get_ref<const std::string&>();
  if (type == "offer" || type == "answer") {
    if (!json.contains("sdp") || !json["sdp"].is_string()) return fail("sdp is not text");
    auto sdp = json["sdp"].get<std::string>();
    // An answer returns here, so a deviceId or renegotiation sent with it is ignored.
    if (type == "answer") return answer(std::move(sdp));
    SignalPayload made = offer(std::move(sdp));
    // The two extras are lenient, unlike sdp: a value of the wrong type leaves the default instead
    // of rejecting the offer.
    if (auto device = json.find("deviceId"); device != json.end() && device->is_string())
      made.deviceId = device->get<std::string>();
    if (auto again = json.find("renegotiation"); again != json.end() && again->is_boolean())
      made.renegotiation = again->get<bool>();
    return made;
  }
  if (type != "ice-candidate") return fail("unknown payload type");
  if (!json.contains("candidate") || !json["candidate"].is_string()) return fail("candidate is not text");
  // contains is true for a key holding null, so an explicit null passes while an absent key fails.
  if (!json.contains("sdpMid") || !json.contains("sdpMLineIndex")) return fail("candidate keys missing");
  const Json& mid = json["sdpMid"];
  const Json& mline = json["sdpMLineIndex"];
  if (!mid.is_null() && !mid.is_string()) return fail("sdpMid is neither text nor null");
  // Stays empty only for an explicit null; a value whole_number cannot convert is an error, so the
  // two cases are not confused.
  std::optional<int> index;
  if (!mline.is_null()) {
    index = whole_number(mline);
    if (!index) return fail("sdpMLineIndex is neither a whole number nor null");
  }
  return iceCandidate(json["candidate"].get<std::string>(),
                      mid.is_null() ? std::nullopt : std::optional<std::string>(mid.get<std::string>()),
                      index);
}

}  // namespace tessaryn::client
