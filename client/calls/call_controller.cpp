// The call steps; see call_controller.hpp. Capture is synchronous here (a
// capture is a pipeline description; the device opens when its track joins
// the link), so only renegotiation and the bot voice negotiation finish
// later: they check the call serial or the controller's lifetime on return.
#include "client/calls/call_controller.hpp"

#include <algorithm>
#include <utility>

#include "client/calls/media_encoding.hpp"
#include "client/links/connection_manager.hpp"
#include "client/links/ice_servers.hpp"
#include "client/links/peer_link.hpp"
#include "client/links/remote_media.hpp"
#include "client/links/rtc_peer_connection.hpp"
#include "client/protocol/peer_presence.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/runtime/uuid.hpp"

namespace tessaryn::client {
namespace {

// Runs one audio or video call over a peer's existing link. Local operations and incoming peer
// messages both act on the record in call_, tell the other side by JSON message where it has to
// know, and report through changed(). Outgoing media is tracked in senders_, whose handles belong
// to the link of call_->peerId; a bot gets its audio through botVoice_, with separate handles in
// botSenders_. The order is offer, answer, then negotiation started by the caller, and cleanup()
// is the one place that clears the record again.
Json call_answer(bool accepted) { return Json{{"type", "call-answer"}, {"accepted", accepted}}; }
Json screen_share(bool sharing) { return Json{{"type", "screen-share"}, {"sharing", sharing}}; }

// The default STUN server is used only when neither STUN nor TURN is configured; a single TURN
// server is enough to leave stun_server unset.
RtcConfig bot_voice_config() {
  RtcConfig config = currentRtcConfig();
  if (!config.stun_server && config.turn_servers.empty()) config.stun_server = kDefaultStunServer;
  return config;
}

}  // namespace

CallController::CallController(ConnectionManager& links, PeerPresence& presence, Preferences& prefs,
                               std::function<void()> changed)
    : links_(links), presence_(presence), prefs_(prefs), changed_(std::move(changed)) {}

CallController::~CallController() {
  if (botVoice_) botVoice_->close();
}

// Looked up on each use rather than kept, so a changed preference takes effect at the next
// capture.
MediaDevices& CallController::devices() const { return media_devices(prefs_); }

std::shared_ptr<PeerLink> CallController::linkOf(const std::string& peerId) const {
  return links_.get(peerId);
}

bool CallController::linkOpen(const std::string& peerId) const { return link_open(links_, peerId); }

void CallController::send(const std::string& peerId, Json message) {
  send_to_peer(links_, peerId, std::move(message));
}

// ---- operations ---------------------------------------------------------------

void CallController::startCall(const std::string& peerId, const std::string& mediaType) {
  if (call_ || !linkOpen(peerId)) return;
  callError_.reset();
  // The old error's timer goes too, or it could later clear an error that belongs to the new call.
  errorTimer_.cancel();
  // Callbacks left over from an earlier call compare the serial they captured with this one and
  // drop out.
  ++callSerial_;
  // The record must exist before capture: failCall() relies on cleanup(), which does nothing
  // without a call and finds the link through its peerId.
  call_ = CallRecord{peerId, CallState::Ringing, mediaType, CallDirection::Outgoing};
  setMediaOutputs(devices().outputs(audioDeviceId(kAudioOutputPreference)));
  auto stream = capture(mediaType == "video");
  if (!stream) return failCall("failed to start call:", stream.error());
  if (auto added = addTracks(*linkOf(peerId), *stream); !added)
    return failCall("failed to start call:", added.error());
  // Moved only after addTracks() has read it; until then the mute and video toggles find no local
  // stream and do nothing.
  call_->localStream = std::move(*stream);
  send(peerId, Json{{"type", "call-offer"}, {"mediaType", mediaType}});
  logger().webrtc.info("started " + mediaType + " call with " + peer8(peerId));
  changed();
}

void CallController::answerCall() {
  if (!call_ || call_->state != CallState::Ringing || call_->direction != CallDirection::Incoming ||
      !linkOpen(call_->peerId))
    return;
  const std::string peerId = call_->peerId;
  setMediaOutputs(devices().outputs(audioDeviceId(kAudioOutputPreference)));
  auto stream = capture(call_->mediaType == "video");
  // A capture error is folded into the same Result as a track error, so both take the one refusal
  // path below.
  Result<void> added = stream ? addTracks(*linkOf(peerId), *stream) : Result<void>(fail(stream.error()));
  if (!added) {
    // Without this refusal the caller's record would go on ringing after this side had given up.
    send(peerId, call_answer(false));
    return failCall("failed to answer call:", added.error());
  }
  call_->localStream = std::move(*stream);
  call_->state = CallState::Active;
  call_->startedAt = now_ms();
  // Sent once the tracks are on the link: the caller negotiates when this arrives, and that
  // exchange should already find this side's media.
  send(peerId, call_answer(true));
  logger().webrtc.info("answered " + call_->mediaType + " call from " + peer8(peerId));
  changed();
}

// Serves both directions: on an outgoing call the same refusal withdraws the offer. With the link
// closed the message is skipped, but the call still ends here.
void CallController::declineCall() {
  if (!call_ || call_->state != CallState::Ringing) return;
  if (linkOpen(call_->peerId)) send(call_->peerId, call_answer(false));
  cleanup();
}

void CallController::endCall() {
  if (!call_) return;
  // Must come before cleanup(), which resets the record holding the peer ID.
  if (linkOpen(call_->peerId)) send(call_->peerId, Json{{"type", "call-end"}});
  cleanup();
}

void CallController::toggleMute() {
  if (!call_ || !call_->localStream) return;
  call_->isMuted = !call_->isMuted;
  setKindEnabled("audio", !call_->isMuted);
  // Bot senders sit on another connection, which setKindEnabled() does not reach. The list is
  // filled only after botVoice_ is set and is cleared together with it, so the pointer is set
  // whenever the loop runs.
  for (TrackSender sender : botSenders_) (void)botVoice_->setTrackEnabled(sender, !call_->isMuted);
  changed();
}

void CallController::toggleVideo() {
  if (!call_ || !call_->localStream) return;
  auto link = linkOf(call_->peerId);
  if (!link) return;
  if (!call_->isVideoOff) {
    setKindEnabled("video", false);
    // During a share the camera's sender carries the screen and is skipped above, so the parked
    // camera is marked off as well; stopScreenShare() then brings it back disabled.
    if (cameraTrack_) cameraTrack_->enabled = false;
    call_->isVideoOff = true;
    changed();
    return;
  }
  // Captured before any state changes: if the camera cannot be opened, isVideoOff stays true and
  // the call goes on, with only a log line.
  auto camera = devices().captureCamera();
  if (!camera) {
    logger().webrtc.error("failed to re-enable video:", camera.error());
    return;
  }
  MediaTrack track = video_track(*camera);
  // The camera turned off kept its sender: the new capture takes it over, so
  // turning the camera off and on adds no media section and needs no offer.
  auto off = std::find_if(senders_.begin(), senders_.end(), [](const Sender& s) {
    return s.kind == "video" && !s.screen && s.track && !s.enabled;
  });
  if (off != senders_.end()) {
    // If either step fails, the entry in senders_ stays marked as disabled, so the next toggle
    // finds it again and retries with a new capture.
    Result<void> taken = link->replaceTrack(off->handle, track);
    if (taken) taken = link->setTrackEnabled(off->handle, true);
    if (!taken) {
      logger().webrtc.error("failed to re-enable video:", taken.error());
      return;
    }
    *off = Sender{off->handle, "video", track};
  } else {
    // The microphone's stream ID is reused because handleTrack() on the other side starts a new
    // remote stream whenever the ID differs.
    auto sender = link->addTrack(track, {call_->localStream->id});
    if (!sender) {
      logger().webrtc.error("failed to re-enable video:", sender.error());
      return;
    }
    senders_.push_back({*sender, "video", track});
    renegotiate(*link);
  }
  call_->localStream->tracks.push_back({track, true});
  call_->isVideoOff = false;
  call_->mediaType = "video";
  changed();
}

// Ignored while the call still rings. The shared pointer taken here keeps the link alive while the
// helper works on a plain reference.
void CallController::toggleScreenShare() {
  if (!call_ || call_->state != CallState::Active) return;
  auto link = linkOf(call_->peerId);
  if (!link) return;
  if (call_->isScreenSharing)
    stopScreenShare(*link);
  else
    startScreenShare(*link);
}

// A camera already on the link gives up its sender to the screen; otherwise
// the screen needs a sender of its own and a new offer.
void CallController::startScreenShare(PeerLink& link) {
  auto screen = devices().captureScreen();
  if (!screen) {
    logger().webrtc.error("failed to start screen sharing:", screen.error());
    return;
  }
  MediaTrack track = video_track(*screen);
  Sender* camera = nullptr;
  for (Sender& sender : senders_)
    if (sender.kind == "video" && sender.track && !sender.screen) {
      camera = &sender;
      break;
    }
  if (camera) {
    if (auto replaced = link.replaceTrack(camera->handle, track); !replaced) {
      logger().webrtc.error("failed to start screen sharing:", replaced.error());
      return;
    }
    // Read before the next statement overwrites the entry. The on/off state is kept with the
    // track, so a camera that was off before the share is still off after it.
    cameraTrack_ = LocalTrack{*camera->track, camera->enabled};
    *camera = Sender{camera->handle, "video", track, true, true};
  } else {
    auto sender = link.addTrack(track, {random_uuid()});
    if (!sender) {
      logger().webrtc.error("failed to start screen sharing:", sender.error());
      return;
    }
    senders_.push_back({*sender, "video", track, true, true});
    renegotiate(link);
  }
  screenTrack_ = track;
  // A camera and a screen both arrive as "video"; this message is what sets remoteIsScreenSharing
  // on the other side.
  send(call_->peerId, screen_share(true));
  call_->isScreenSharing = true;
  logger().webrtc.info("started screen sharing");
  changed();
}

// Nothing is renegotiated: a video sender is kept and handed the parked camera, or emptied when
// cameraTrack_ is unset.
void CallController::stopScreenShare(PeerLink& link) {
  screenTrack_.reset();
  for (Sender& sender : senders_) {
    if (sender.kind != "video" || (sender.track && !sender.screen)) continue;
    std::optional<MediaTrack> camera = cameraTrack_ ? std::optional(cameraTrack_->track) : std::nullopt;
    (void)link.replaceTrack(sender.handle, camera);
    sender = Sender{sender.handle, "video", camera, cameraTrack_ ? cameraTrack_->enabled : true, false};
    // The entry already says disabled, but the link has to be told too, or stopping the share
    // could start a camera the user had turned off.
    if (camera && !sender.enabled) (void)link.setTrackEnabled(sender.handle, false);
    break;
  }
  cameraTrack_.reset();
  send(call_->peerId, screen_share(false));
  call_->isScreenSharing = false;
  logger().webrtc.info("stopped screen sharing");
  changed();
}

// ---- the call bridge ------------------------------------------------------------

void CallController::handleCallSignal(const std::string& peerId, const Json& message) {
  const std::string type = message.value("type", "");
  if (type == "voice-sdp" || type == "voice-ice") return onBotVoiceSignal(message);
  if (type == "call-offer") {
    // Busy: any offer is refused while a call exists, even one from the same peer. If two peers
    // ring each other at once, each refuses the other's offer and both calls end.
    if (call_) {
      if (linkOpen(peerId)) send(peerId, call_answer(false));
      return;
    }
    ++callSerial_;
    // No device is opened for an incoming call that rings; capture waits for answerCall().
    call_ = CallRecord{peerId, CallState::Ringing, message["mediaType"].get<std::string>(),
                       CallDirection::Incoming};
    changed();
    return;
  }
  // From here on messages concern the current call, so those from another peer, or arriving when
  // no call exists, are dropped.
  if (!call_ || call_->peerId != peerId) return;
  if (type == "call-answer") {
    if (!message["accepted"].get<bool>()) {
      // Refused, busy or withdrawn: ends a ringing call in either direction.
      if (call_->state == CallState::Ringing) cleanup();
      return;
    }
    // Only our own offer can be accepted: a peer may not turn the call it rings into an active one.
    if (call_->state != CallState::Ringing || call_->direction != CallDirection::Outgoing) return;
    call_->state = CallState::Active;
    // Each side stamps its own start, here for the caller and in answerCall() for the callee, so
    // the two values can differ slightly.
    call_->startedAt = now_ms();
    changed();
    auto link = linkOf(peerId);
    if (!link) return cleanup();
    // A bot gets a separate connection with its own offer; for other peers this offer announces
    // the tracks that startCall() put on the link.
    if (presence_.isBot(peerId))
      setUpBotVoice(peerId);
    else
      renegotiate(*link);
  } else if (type == "call-end") {
    cleanup();
  } else if (type == "screen-share") {
    call_->remoteIsScreenSharing = message["sharing"].get<bool>();
    changed();
  }
}

// Tracks with the same stream ID gather in one remote stream, and another ID replaces it. Audio
// then video under "a" gives both kinds; a video track under "b" then leaves a stream "b" with
// video alone. A track without an ID gets a random one and so starts a new stream.
void CallController::handleTrack(const std::string& peerId, const TrackEvent& track) {
  if (!call_ || call_->peerId != peerId) return;
  const std::string id = track.streamIds.empty() ? random_uuid() : track.streamIds.front();
  auto& remote = call_->remoteStream;
  if (!remote || remote->id != id) remote = RemoteStream{id, {}};
  if (std::find(remote->kinds.begin(), remote->kinds.end(), track.kind) == remote->kinds.end())
    remote->kinds.push_back(track.kind);
  changed();
}

// The peer is compared so that losing some other link does not end the call. No call-end is sent.
void CallController::cleanupForPeer(const std::string& peerId) {
  if (call_ && call_->peerId == peerId) cleanup();
}

bool CallController::expectsVoiceSignal(const std::string& peerId) const {
  return botVoice_ && call_ && call_->peerId == peerId;
}

// ---- steps ------------------------------------------------------------------------

Result<LocalStream> CallController::capture(bool video) {
  auto microphone = devices().captureMicrophone(audioDeviceId(kAudioInputPreference));
  if (!microphone) return std::move(microphone).take_error();
  LocalStream stream{random_uuid(), {{audio_track(*microphone), true}}};
  if (video) {
    auto camera = devices().captureCamera();
    if (!camera) return std::move(camera).take_error();
    stream.tracks.push_back({video_track(*camera), true});
  }
  return stream;
}

// Each sender is recorded as soon as the link takes it. If the microphone is added and the camera
// then fails, senders_ holds one entry, which cleanup() removes from the link.
Result<void> CallController::addTracks(PeerLink& link, const LocalStream& stream) {
  for (const LocalTrack& local : stream.tracks) {
    auto sender = link.addTrack(local.track, {stream.id});
    if (!sender) return std::move(sender).take_error();
    senders_.push_back({*sender, local.track.kind, local.track});
  }
  return {};
}

// Keeps senders_, the link and the tracks in the call record in step. Screen senders are skipped
// so that switching the camera off does not blank a share; without a link the bookkeeping is still
// updated.
void CallController::setKindEnabled(const std::string& kind, bool enabled) {
  auto link = call_ ? linkOf(call_->peerId) : nullptr;
  for (Sender& sender : senders_) {
    if (sender.kind != kind || sender.screen || !sender.track) continue;
    sender.enabled = enabled;
    if (link) (void)link->setTrackEnabled(sender.handle, enabled);
  }
  if (call_ && call_->localStream)
    for (LocalTrack& local : call_->localStream->tracks)
      if (local.track.kind == kind) local.enabled = enabled;
}

void CallController::renegotiate(PeerLink& link) {
  auto alive = lifetime_.watch();
  link.renegotiate([this, alive, serial = callSerial_](Result<void> done) {
    // The lifetime comes first, because callSerial_ may be read only while the controller exists.
    // The serial then drops late results: a failure from call 3 is ignored once call 4 has begun.
    // A failure in the current call is logged and does not end it.
    if (!alive || serial != callSerial_ || done) return;
    logger().webrtc.error("call renegotiation failed:", done.error());
  });
}

// The detail goes to the log, while the views get one of two fixed texts. They are notified twice:
// first that the call is gone, then of the error.
void CallController::failCall(const char* line, const std::string& error) {
  logger().webrtc.error(line, error);
  cleanup();
  setError(is_permission_denied(error) ? kPermissionDeniedError : kCaptureFailedError);
}

void CallController::setError(const std::string& text) {
  callError_ = text;
  errorTimer_ = Timer::after(kErrorDuration, [this] {
    callError_.reset();
    changed();
  });
  changed();
}

// Repeated calls do nothing, since the record is tested first. Tracks leave the link while call_
// still names the peer and senders_ still holds the handles; changed() comes last, so listeners
// see the finished state.
void CallController::cleanup() {
  if (!call_) return;
  if (auto link = linkOf(call_->peerId))
    for (const Sender& sender : senders_) (void)link->removeTrack(sender.handle);
  senders_.clear();
  screenTrack_.reset();
  cameraTrack_.reset();
  if (botVoice_) botVoice_->close();
  // With this empty, expectsVoiceSignal() answers false and onBotVoiceSignal() ignores messages
  // that arrive late.
  botVoice_.reset();
  botSenders_.clear();
  call_.reset();
  changed();
}

// ---- the bot voice connection --------------------------------------------------------

void CallController::setUpBotVoice(const std::string& peerId) {
  // A failure at any step is logged and ends the setup, but the call stays active; a connection
  // already stored is closed later by cleanup().
  auto alive = lifetime_.watch();
  RtcPeerConnection::Events events;
  events.on_ice_candidate = [this, peerId](IceCandidate c) {
    // Candidates found while the link is not open are dropped, not queued.
    if (!linkOpen(peerId)) return;
    send(peerId, Json{{"type", "voice-ice"},
                      {"candidate", c.candidate},
                      {"mid", c.sdp_mid ? Json(*c.sdp_mid) : Json(nullptr)}});
  };
  // The bot's media takes the same path as a link's tracks, so it shows up in the record's
  // remoteStream.
  events.on_track = [this, peerId](TrackEvent track) { handleTrack(peerId, track); };
  events.on_ice_connection_state = [peerId](IceConnectionState state) {
    if (state == IceConnectionState::Failed || state == IceConnectionState::Closed)
      logger().webrtc.warn(std::string("bot voice PC ICE ") + ice_connection_state_name(state) + " for " +
                           peer8(peerId));
  };
  auto pc = RtcPeerConnection::create(bot_voice_config(), std::move(events));
  if (!pc) {
    logger().webrtc.error("bot voice PC setup failed:", pc.error());
    return;
  }
  // Stored before the offer goes out, so the bot's reply finds a connection to apply to.
  botVoice_ = std::move(*pc);
  if (!call_->localStream) {
    auto microphone = devices().captureMicrophone(audioDeviceId(kAudioInputPreference));
    if (!microphone) {
      logger().webrtc.error("bot voice PC setup failed:", microphone.error());
      return;
    }
    call_->localStream = LocalStream{random_uuid(), {{audio_track(*microphone), true}}};
  }
  for (const LocalTrack& local : call_->localStream->tracks) {
    // Camera tracks are left out: this side sends the bot sound only.
    if (local.track.kind != "audio") continue;
    auto sender = botVoice_->addTrack(local.track, {call_->localStream->id});
    if (!sender) {
      logger().webrtc.error("bot voice PC setup failed:", sender.error());
      return;
    }
    botSenders_.push_back(*sender);
  }
  botVoice_->createLocalOffer(false, [this, alive, peerId, serial = callSerial_](Result<std::string> sdp) {
    // The offer can be ready after the controller or the call is gone; the lifetime is tested
    // first because the serial is read through this.
    if (!alive || serial != callSerial_) return;
    if (!sdp) return logger().webrtc.error("bot voice PC setup failed:", sdp.error());
    if (linkOpen(peerId) && !sdp->empty())
      send(peerId, Json{{"type", "voice-sdp"}, {"sdp", *sdp}, {"sdpType", "offer"}});
  });
  logger().webrtc.info("bot voice PC created for " + peer8(peerId));
}

void CallController::onBotVoiceSignal(const Json& message) {
  if (!botVoice_) return;
  // Both arms become one temporary, which lives as long as the reference bound to it. A missing
  // key gives null, which fails the is_string() test below.
  const Json& sdp = message.contains("sdp") ? message["sdp"] : Json();
  if (message["type"] == "voice-sdp") {
    // This side makes the offer, so only an answer fits; any other type is ignored.
    if (message.value("sdpType", Json()) != "answer" || !sdp.is_string()) return;
    botVoice_->setRemoteDescription(SdpType::Answer, sdp.get<std::string>(), [](Result<void> done) {
      if (!done) logger().webrtc.error("failed to set bot voice answer:", done.error());
    });
    return;
  }
  const Json candidate = message.value("candidate", Json());
  if (!candidate.is_string()) return;
  const Json mid = message.value("mid", Json());
  IceCandidate c{candidate.get<std::string>(),
                 mid.is_string() ? std::optional(mid.get<std::string>()) : std::nullopt, std::nullopt};
  if (auto added = botVoice_->addIceCandidate(c); !added)
    logger().webrtc.error("failed to add bot voice ICE candidate:", added.error());
}

// ---- devices ------------------------------------------------------------------------

MediaDeviceList CallController::listDevices() {
  if (!devices().captureMicrophone(audioDeviceId(kAudioInputPreference))) return {};
  return devices().enumerate();
}

// An empty stored value counts as no choice, in line with setAudioDeviceId(), which removes the
// preference for an empty ID.
std::optional<std::string> CallController::audioDeviceId(const char* preference) const {
  auto value = prefs_.get(preference);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Result<void> CallController::setAudioDeviceId(const char* preference,
                                              const std::optional<std::string>& deviceId) {
  if (!deviceId || deviceId->empty()) return prefs_.remove(preference);
  return prefs_.set(preference, *deviceId);
}

MediaStats CallController::mediaStats(const std::string& peerId) const {
  auto link = linkOf(peerId);
  MediaStats stats = link ? link->mediaStats() : MediaStats{};
  if (botVoice_ && call_ && call_->peerId == peerId) {
    const MediaStats bot = botVoice_->mediaStats();
    stats.audioPacketsSent += bot.audioPacketsSent;
    stats.audioPacketsReceived += bot.audioPacketsReceived;
    // Packet counts add up, 10 on the link and 200 with the bot making 210, but a level cannot be
    // summed, so the bot's replaces the link's when there is one.
    if (bot.remoteAudioLevel) stats.remoteAudioLevel = bot.remoteAudioLevel;
  }
  return stats;
}

std::optional<VideoFrame> CallController::videoFrame(const std::string& peerId, VideoSide side) const {
  if (!call_ || call_->peerId != peerId) return std::nullopt;
  auto link = linkOf(peerId);
  // An empty frame means the call exists but its link is gone, unlike the nullopt above for no
  // such call.
  return link ? link->videoFrame(side) : VideoFrame{};
}

}  // namespace tessaryn::client
