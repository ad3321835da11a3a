// RtcPeerConnection: one webrtcbin in its own pipeline, driven from the main
// context. Every reply and event of the stack is carried there in order.
// Offers and answers are created, given our max-message-size and set as the
// local description in one step; destruction tears the pipeline down whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/links/media_track.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class RtcDataChannel;

struct RtcConfig {
  std::optional<std::string> stun_server;  // "stun://host:port"
  std::vector<std::string> turn_servers;   // "turn(s)://user:pass@host:port"
  // Host addresses ICE may gather on; empty means every interface.
  std::vector<std::string> local_addresses;
};

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class SdpType { Offer, Answer };

const char* ice_connection_state_name(IceConnectionState state);

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<int> sdp_mline_index;
};

class RtcPeerConnection {
 public:
  struct Events {
    std::function<void(IceCandidate)> on_ice_candidate;
    // The ICE agent's own view: it moves for data-only links too.
    std::function<void(IceConnectionState)> on_ice_connection_state;
    std::function<void(RtcDataChannel&)> on_data_channel;
    // A remote track: its media's first packets, or a description that
    // names new streams for media that already plays.
    std::function<void(TrackEvent)> on_track;
    std::function<void(std::string)> on_error;
  };
  using SdpDone = std::function<void(Result<std::string>)>;
  using Done = std::function<void(Result<void>)>;

  static Result<std::unique_ptr<RtcPeerConnection>> create(const RtcConfig& config, Events events);
  ~RtcPeerConnection();
  RtcPeerConnection(const RtcPeerConnection&) = delete;
  RtcPeerConnection& operator=(const RtcPeerConnection&) = delete;

  // An ordered, reliable channel; owned by this connection.
  Result<RtcDataChannel*> createDataChannel(const std::string& label);
  // Creates an offer (or answer), sets it as the local description and
  // completes with the SDP that was set. Completion never comes after close.
  void createLocalOffer(bool ice_restart, SdpDone done);
  void createLocalAnswer(SdpDone done);
  void setRemoteDescription(SdpType type, const std::string& sdp, Done done);
  // A local track streams into the transceiver of a removed track of the
  // same kind and encoding, sending again, or else into a new sending
  // transceiver of its own; the first stream ID becomes its msid. Neither
  // call renegotiates.
  Result<TrackSender> addTrack(const MediaTrack& track, const std::vector<std::string>& stream_ids);
  // Stops the track and stops sending on its transceiver.
  Result<void> removeTrack(TrackSender sender);
  // Puts another track of the same kind and encoding (or none) on the
  // sender; no renegotiation. The new track starts enabled.
  Result<void> replaceTrack(TrackSender sender, const std::optional<MediaTrack>& track);
  // A disabled audio track sends silence, a disabled video track nothing.
  Result<void> setTrackEnabled(TrackSender sender, bool enabled);
  MediaStats mediaStats() const;
  // The latest picture sent (by any video track) or received.
  VideoFrame videoFrame(VideoSide side) const;
  Result<void> addIceCandidate(const IceCandidate& candidate);

  PeerConnectionState connectionState() const;
  // The largest message the remote side accepts, as its description
  // advertised it; none before a description set up the data transport.
  std::optional<std::uint64_t> maxMessageSize() const;
  // Detaches every handler, closes the channels and stops the pipeline; idempotent.
  void close();

  struct Shared;

 private:
  explicit RtcPeerConnection(std::shared_ptr<Shared> shared);
  void createLocalDescription(SdpType type, bool ice_restart, SdpDone done);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaryn::client
