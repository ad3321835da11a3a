// SignalPayload: one WebRTC negotiation message relayed between two peers by
// the discovery server: an offer, an answer or a trickled ICE candidate.
#pragma once

#include <optional>
#include <string>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

struct SignalPayload {
  enum class Type { Offer, Answer, IceCandidate };

  Type type = Type::Offer;
  std::string sdp;        // offer and answer
  std::string candidate;  // ice-candidate
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
  // On offers: the offering installation, so two devices of one identity
  // can settle crossing offers. Absent from browser peers.
  std::optional<std::string> deviceId;
  // On offers: the offerer holds the connection already (an ICE restart,
  // tracks added), so the offer cannot start a link.
  bool renegotiation = false;

  static SignalPayload offer(std::string sdp, bool renegotiation = false) {
    return {Type::Offer, std::move(sdp), {}, {}, {}, {}, renegotiation};
  }
  static SignalPayload answer(std::string sdp) {
    return {Type::Answer, std::move(sdp), {}, {}, {}, {}, false};
  }
  static SignalPayload iceCandidate(std::string candidate, std::optional<std::string> mid,
                                    std::optional<int> mline) {
    return {Type::IceCandidate, {}, std::move(candidate), std::move(mid), mline, {}, false};
  }

  Json toJson() const;
  // Accepts exactly the three shapes; anything else is an error.
  static Result<SignalPayload> fromJson(const Json& json);
};

const char* signal_type_name(SignalPayload::Type type);

}  // namespace tessaryn::client
