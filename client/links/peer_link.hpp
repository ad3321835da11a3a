// PeerLink: the direct connection to one remote peer — one peer connection
// with one ordered, reliable data channel labelled "data" that carries every
// peer message as one text. Negotiation messages leave through sendSignal
// and come back through handleSignal, applied strictly one after another.
// The link restarts ICE a bounded number of times and gives up when no
// channel opens before the connection deadline, which runs from its birth.
// A peer that stops answering fails ICE within seconds; the link then counts
// as not open until ICE recovers. No GStreamer type shows here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/links/buffered_below.hpp"
#include "client/links/ice_restart_policy.hpp"
#include "client/links/media_track.hpp"
#include "client/links/send_low_water_mark.hpp"
#include "client/runtime/signal_payload.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class RtcPeerConnection;
class RtcDataChannel;

class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  static constexpr int kMaxIceRestarts = IceRestartPolicy::kMaxRestarts;
  static constexpr std::chrono::milliseconds kConnectionDeadline{30000};

  struct Handlers {
    // Started when the channel opens and left to finish on its own; the link
    // object stays valid (perhaps closed by then) until the task ends. A
    // failure is logged and the link stays open. Synchronous handlers do
    // their work and return `opened()`.
    std::function<Task<Result<void>>()> onOpen;
    // Names the link that closed, so a registry entry can be matched to it.
    std::function<void(PeerLink& link, const std::optional<std::string>& reason)> onClose;
    std::function<void(std::string text)> onMessage;
    std::function<void(const TrackEvent& track)> onTrack;
  };
  // A finished onOpen task with that outcome.
  static Task<Result<void>> opened(Result<void> outcome = {});
  using SendSignal = std::function<void(const SignalPayload&)>;
  using Done = std::function<void(Result<void>)>;

  // Creates the peer connection with the ICE servers current now.
  static std::shared_ptr<PeerLink> create(std::string remotePeerId, SendSignal sendSignal, Handlers handlers);
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Offering side: creates the "data" channel and sends "offer".
  void createOffer(Done done = {});
  // Applies a negotiation message after every earlier one; fails with the stack's error.
  void handleSignal(SignalPayload payload, Done done = {});
  // A local track and the streams it belongs to; no renegotiation by itself.
  Result<TrackSender> addTrack(const MediaTrack& track, const std::vector<std::string>& streamIds);
  // Stops a local track; no renegotiation by itself.
  Result<void> removeTrack(TrackSender sender);
  // Another track (or none) on a sender, and switching a track on and off;
  // neither renegotiates.
  Result<void> replaceTrack(TrackSender sender, const std::optional<MediaTrack>& track);
  Result<void> setTrackEnabled(TrackSender sender, bool enabled);
  // Counters of the media this link carried; zero without a connection.
  MediaStats mediaStats() const;
  // The latest picture this link sent or received; none without a connection.
  VideoFrame videoFrame(VideoSide side) const;
  // Sends a new "offer" for the current tracks; no deadline.
  void renegotiate(Done done = {});
  // One message on the channel if it is open. False, logged, when it is not
  // open or the stack refuses the text (above maxMessageSize()); never queued.
  bool send(const std::string& text);
  // The largest text the remote side accepts, in bytes; none until the data
  // channel has been negotiated. Callers never build a message above it.
  std::optional<std::uint64_t> maxMessageSize() const;

  // Bulk senders: bytes queued on the channel, and a wait until no more than
  // the low-water mark is queued (runs at once when there is no channel).
  std::uint64_t bufferedAmount() const;
  void whenSendQueueLow(std::function<void()> ready);
  // `co_await link->bufferedBelow(bytes)`: resumes on the main loop once no
  // more than `bytes` are queued (at once when that holds already or there is
  // no channel), or when the link or its channel closes, or when `within`
  // has passed; the result says which.
  BufferedBelow bufferedBelow(std::uint64_t bytes,
                              std::optional<std::chrono::milliseconds> within = std::nullopt);

  // The channel is open and ICE has not failed under it.
  bool isOpen() const;
  bool isAlive() const;
  // Closed by close or closeWithReason; it will never carry anything again.
  bool isClosed() const { return closed_; }
  // An offer was made or received on this link.
  bool hasNegotiated() const { return negotiated_; }
  const std::string& remotePeerId() const { return remotePeerId_; }
  // The SDP session ID of the remote's last description; empty before one.
  const std::string& remoteSessionId() const { return remoteSessionId_; }
  const std::optional<std::string>& closeReason() const { return closeReason_; }
  int iceRestartCount() const { return icePolicy_.restartCount(); }

  // Closes everything quietly: no callback.
  void close();
  // Records the reason, closes, then raises onClose with it.
  void closeWithReason(const std::string& reason);

  // Tests shorten the connection deadline of links created afterwards.
  static void setConnectionDeadlineForTesting(std::chrono::milliseconds deadline);

 private:
  friend class ConnectionManager;
  friend class BufferedBelow;
  using Step = std::function<void(Done finish)>;
  struct QueuedStep {
    Step step;
    Done done;
  };

  PeerLink(std::string remotePeerId, SendSignal sendSignal, Handlers handlers);
  void wire();
  void enqueue(Step step, Done done);
  void runNextStep();
  void failPendingSteps();
  enum class Description { Offer, Reoffer, Answer };
  void sendLocalDescription(Description kind, Result<std::string> sdp, bool startDeadline,
                            const Done& finish);
  void applySignal(const SignalPayload& payload, const Done& finish);
  void onIceConnectionState(IceConnectionState state);
  void restartIce();
  void startDeadline();
  void adoptChannel(RtcDataChannel& channel);
  static Task<void> runOpenHandler(std::shared_ptr<PeerLink> self);
  // Tells the registry when isOpen() changed.
  void noteOpenness();
  // For BufferedBelow: how a wait would end now (none while more is queued),
  // whether the queue will never leave, and the wait on the channel itself
  // (run at once when there is none).
  std::optional<SendQueueWait> sendQueueNow(std::uint64_t bytes) const;
  bool sendQueueClosed() const;
  SendLowWaterMark::Ticket waitForSendQueue(std::uint64_t bytes, std::function<void()> ready);
  void withdrawSendQueueWait(SendLowWaterMark::Ticket ticket);

  std::string remotePeerId_;
  std::string remoteSessionId_;
  SendSignal sendSignal_;
  Handlers handlers_;
  std::unique_ptr<RtcPeerConnection> pc_;
  RtcDataChannel* dataChannel_ = nullptr;  // owned by pc_
  Timer iceTimer_;
  std::chrono::milliseconds deadline_;
  IceRestartPolicy icePolicy_;
  std::optional<std::string> closeReason_;
  bool closed_ = false;
  bool negotiated_ = false;
  bool iceFailed_ = false;
  bool wasOpen_ = false;
  std::function<void()> onOpennessChange_;  // set by the registry holding the link
  std::deque<QueuedStep> steps_;
  bool stepRunning_ = false;
};

}  // namespace tessaryn::client
