// CallController: the one voice or video call a session may hold, on the
// peer's existing link: capture through the media-device layer, tracks added
// to the link (the caller renegotiates once the callee accepts), mute,
// camera and screen-share toggles, the call messages in both directions,
// clean-up when the call ends or the link goes, and, for a bot callee, a
// voice connection of its own negotiated over the data channel. It also
// keeps the last user-visible call error for five seconds and the audio
// device preferences.
//
// The call (CallState) goes  none -> Ringing -> Active -> none,  or from
// Ringing straight back to none:
//
//   none -> Ringing (outgoing)  startCall
//   none -> Ringing (incoming)  handleCallSignal: "call-offer"
//   Ringing -> Active           answerCall (incoming); handleCallSignal:
//                               "call-answer" accepted (outgoing)
//   Ringing -> none             declineCall; handleCallSignal: "call-answer" refused
//   any -> none                 endCall; handleCallSignal: "call-end";
//                               cleanupForPeer: the link went; failCall: no capture
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/calls/call_record.hpp"
#include "client/calls/media_devices.hpp"
#include "client/links/media_track.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class ConnectionManager;
class PeerLink;
class PeerPresence;
class Preferences;
class RtcPeerConnection;

inline constexpr const char* kAudioInputPreference = "tessaryn:audioInputDeviceId";
inline constexpr const char* kAudioOutputPreference = "tessaryn:audioOutputDeviceId";
inline constexpr const char* kPermissionDeniedError = "Microphone/camera permission denied";
inline constexpr const char* kCaptureFailedError = "Could not access microphone/camera";
// The bot voice connection's ICE server when the list from discovery is empty.
inline constexpr const char* kDefaultStunServer = "stun://stun.l.google.com:19302";

class CallController {
 public:
  static constexpr std::chrono::milliseconds kErrorDuration{5000};

  // `changed` runs after every change of the call record or the error.
  CallController(ConnectionManager& links, PeerPresence& presence, Preferences& prefs,
                 std::function<void()> changed);
  ~CallController();
  CallController(const CallController&) = delete;
  CallController& operator=(const CallController&) = delete;

  const std::optional<CallRecord>& activeCall() const { return call_; }
  const std::optional<std::string>& callError() const { return callError_; }

  // ---- operations of the views ------------------------------------------
  void startCall(const std::string& peerId, const std::string& mediaType);
  void answerCall();
  void declineCall();
  void endCall();
  void toggleMute();
  void toggleVideo();
  void toggleScreenShare();

  // ---- the call bridge of the session ------------------------------------
  void handleCallSignal(const std::string& peerId, const Json& message);
  void handleTrack(const std::string& peerId, const TrackEvent& track);
  void cleanupForPeer(const std::string& peerId);
  // A bot voice connection with that peer is being set up or exists.
  bool expectsVoiceSignal(const std::string& peerId) const;

  // ---- devices ------------------------------------------------------------
  // Opens the microphone once (as a permission check), then lists every
  // device; all lists empty when that fails.
  MediaDeviceList listDevices();
  std::optional<std::string> audioDeviceId(const char* preference) const;
  // An empty or absent ID removes the preference.
  Result<void> setAudioDeviceId(const char* preference, const std::optional<std::string>& deviceId);
  // Counters of the media exchanged with that peer: its link's, plus the
  // bot voice connection's while the call is with it.
  MediaStats mediaStats(const std::string& peerId) const;
  // The latest picture of the call with that peer (sent or received); none
  // without such a call.
  std::optional<VideoFrame> videoFrame(const std::string& peerId, VideoSide side) const;

 private:
  struct Sender {
    TrackSender handle;
    std::string kind;
    std::optional<MediaTrack> track;  // none once emptied
    bool enabled = true;
    bool screen = false;  // carries the screen track
  };

  MediaDevices& devices() const;
  std::shared_ptr<PeerLink> linkOf(const std::string& peerId) const;
  bool linkOpen(const std::string& peerId) const;
  void send(const std::string& peerId, Json message);
  Result<LocalStream> capture(bool video);
  Result<void> addTracks(PeerLink& link, const LocalStream& stream);
  void setKindEnabled(const std::string& kind, bool enabled);
  void renegotiate(PeerLink& link);
  void failCall(const char* line, const std::string& error);
  void setError(const std::string& text);
  void startScreenShare(PeerLink& link);
  void stopScreenShare(PeerLink& link);
  void setUpBotVoice(const std::string& peerId);
  void onBotVoiceSignal(const Json& message);
  void cleanup();
  void changed() { changed_(); }

  ConnectionManager& links_;
  PeerPresence& presence_;
  Preferences& prefs_;
  std::function<void()> changed_;

  std::optional<CallRecord> call_;
  // Grows with every call, so a renegotiation that finishes late knows its call is over.
  std::uint64_t callSerial_ = 0;
  std::optional<std::string> callError_;
  Timer errorTimer_;
  std::vector<Sender> senders_;
  std::optional<MediaTrack> screenTrack_;
  std::optional<LocalTrack> cameraTrack_;  // the one the screen replaced
  std::unique_ptr<RtcPeerConnection> botVoice_;
  std::vector<TrackSender> botSenders_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
