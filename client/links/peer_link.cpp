// The link's rules on top of RtcPeerConnection. Every callback from the stack
// holds the link weakly and keeps it alive while it runs, so a handler that
// drops the link (the registry replacing it) cannot pull it from under us;
// the open handler's task holds it strongly until it ends.
#include "client/links/peer_link.hpp"

#include "client/links/ice_servers.hpp"
#include "client/links/rtc_data_channel.hpp"
#include "client/links/rtc_peer_connection.hpp"
#include "client/links/sdp_session_id.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"

namespace tessaryn::client {
namespace {

// Returned by reference so the setter below can overwrite it. The constructor copies the value
// into deadline_, so a later change leaves existing links as they were.
std::chrono::milliseconds& deadline_setting() {
  static std::chrono::milliseconds deadline = PeerLink::kConnectionDeadline;
  return deadline;
}

constexpr const char* kLinkClosed = "link closed";

}  // namespace

void PeerLink::setConnectionDeadlineForTesting(std::chrono::milliseconds deadline) {
  deadline_setting() = deadline;
}

// wire() calls weak_from_this(), which yields nothing until a shared_ptr owns the object, so it
// runs here and not in the constructor. If no peer connection can be made, the link is still
// returned, already closed and with pc_ null; a non-null pointer does not mean a working link.
std::shared_ptr<PeerLink> PeerLink::create(std::string remotePeerId, SendSignal sendSignal,
                                           Handlers handlers) {
  std::shared_ptr<PeerLink> link(
      new PeerLink(std::move(remotePeerId), std::move(sendSignal), std::move(handlers)));
  link->wire();
  // A link that never negotiates must not linger: it would pass for a live
  // link to this peer and keep it from being dialled.
  if (!link->closed_) link->startDeadline();
  return link;
}

PeerLink::PeerLink(std::string remotePeerId, SendSignal sendSignal, Handlers handlers)
    : remotePeerId_(std::move(remotePeerId)),
      sendSignal_(std::move(sendSignal)),
      handlers_(std::move(handlers)),
      deadline_(deadline_setting()) {}

// Weak pointers to the link no longer lock at this point, so guarded callbacks raised during
// close() are dropped, and noteOpenness() has to cope with an empty `keep`.
PeerLink::~PeerLink() { close(); }

void PeerLink::wire() {
  std::weak_ptr<PeerLink> weak = weak_from_this();
  // The link owns the connection that receives these callbacks, so a strong capture would form a
  // cycle. The closed_ test drops events that arrive after closing, which spares the handlers
  // their own check.
  auto guarded = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock(); self && !self->closed_) fn(*self, std::forward<decltype(args)>(args)...);
    };
  };
  RtcPeerConnection::Events events;
  // Local candidates do not pass through the step queue: they go to sendSignal_ as soon as they
  // are raised, even while a negotiation step is still running.
  events.on_ice_candidate = guarded([](PeerLink& self, IceCandidate c) {
    if (self.sendSignal_)
      self.sendSignal_(
          SignalPayload::iceCandidate(std::move(c.candidate), std::move(c.sdp_mid), c.sdp_mline_index));
  });
  events.on_ice_connection_state =
      guarded([](PeerLink& self, IceConnectionState s) { self.onIceConnectionState(s); });
  events.on_data_channel =
      guarded([](PeerLink& self, RtcDataChannel& channel) { self.adoptChannel(channel); });
  events.on_track = guarded([](PeerLink& self, const TrackEvent& track) {
    if (self.handlers_.onTrack) self.handlers_.onTrack(track);
  });
  events.on_error = guarded([](PeerLink& self, const std::string& error) {
    logger().webrtc.warn("pipeline error for " + peer8(self.remotePeerId_) + ": " + error);
  });
  auto pc = RtcPeerConnection::create(currentRtcConfig(), std::move(events));
  if (!pc) {
    logger().webrtc.error("failed to create peer connection for " + peer8(remotePeerId_) + ": " + pc.error());
    // Set directly because there is no connection to shut down and no step is queued yet. It also
    // upholds a rule the steps rely on: a null pc_ goes with closed_, and enqueue() refuses work
    // on a closed link, so steps use pc_ without testing it.
    closed_ = true;
    return;
  }
  pc_ = std::move(*pc);
}

// ---- the signal queue: one negotiation step at a time, in arrival order ----

void PeerLink::enqueue(Step step, Done done) {
  if (closed_) {
    if (done) done(fail(kLinkClosed));
    return;
  }
  // On an idle queue the step starts inside this call, so a step that finishes synchronously has
  // its `done` called before enqueue() returns.
  steps_.push_back({std::move(step), std::move(done)});
  if (!stepRunning_) runNextStep();
}

// The running step's entry stays at the front until it finishes, so that failPendingSteps() can
// still reach its `done`. A step must call its finish callback exactly once: without the call the
// queue stalls, and a second call would pop the entry of the step after it.
void PeerLink::runNextStep() {
  if (steps_.empty() || closed_) return;
  stepRunning_ = true;
  Step step = std::move(steps_.front().step);
  std::weak_ptr<PeerLink> weak = weak_from_this();
  step([weak](Result<void> result) {
    auto self = weak.lock();
    // An empty queue here means the link closed while the step ran. Its `done` has already been
    // failed, so the late result is dropped.
    if (!self || self->steps_.empty()) return;
    Done done = std::move(self->steps_.front().done);
    self->steps_.pop_front();
    self->stepRunning_ = false;
    if (done) done(result);
    self->runNextStep();
  });
}

// Fails the running step as well as the waiting ones. The queue is emptied before any `done` runs,
// and close() has set closed_ by then, so a `done` that enqueues more work is refused at once.
void PeerLink::failPendingSteps() {
  auto pending = std::move(steps_);
  steps_.clear();
  stepRunning_ = false;
  for (auto& queued : pending)
    if (queued.done) queued.done(fail(kLinkClosed));
}

// An error goes to `finish` alone: no signal is sent and no deadline started. On success `finish`
// comes last, because it lets the next queued step begin, and that must not overtake this
// description.
void PeerLink::sendLocalDescription(Description kind, Result<std::string> sdp, bool withDeadline,
                                    const Done& finish) {
  if (!sdp) {
    finish(std::move(sdp).take_error());
    return;
  }
  if (sendSignal_)
    sendSignal_(kind == Description::Answer ? SignalPayload::answer(*sdp)
                                            : SignalPayload::offer(*sdp, kind == Description::Reoffer));
  if (withDeadline) startDeadline();
  finish({});
}

void PeerLink::createOffer(Done done) {
  // Set before the step runs, so hasNegotiated() is already true while the offer waits behind
  // earlier steps.
  if (!closed_) negotiated_ = true;
  enqueue(
      [this](Done finish) {
        // The channel has to exist before the offer is created, or the offer would have no section
        // for data. It is adopted right away so that its handlers are in place before it can open.
        auto channel = pc_->createDataChannel("data");
        if (!channel) {
          finish(std::move(channel).take_error());
          return;
        }
        adoptChannel(**channel);
        pc_->createLocalOffer(false, [this, finish](Result<std::string> sdp) {
          sendLocalDescription(Description::Offer, std::move(sdp), true, finish);
        });
      },
      std::move(done));
}

// The track calls skip the step queue and act on the connection at once; the remote side hears of
// an added or removed track through a later renegotiate().
Result<TrackSender> PeerLink::addTrack(const MediaTrack& track, const std::vector<std::string>& streamIds) {
  if (closed_ || !pc_) return fail(kLinkClosed);
  return pc_->addTrack(track, streamIds);
}

Result<void> PeerLink::removeTrack(TrackSender sender) {
  if (closed_ || !pc_) return fail(kLinkClosed);
  return pc_->removeTrack(sender);
}

Result<void> PeerLink::replaceTrack(TrackSender sender, const std::optional<MediaTrack>& track) {
  if (closed_ || !pc_) return fail(kLinkClosed);
  return pc_->replaceTrack(sender, track);
}

Result<void> PeerLink::setTrackEnabled(TrackSender sender, bool enabled) {
  if (closed_ || !pc_) return fail(kLinkClosed);
  return pc_->setTrackEnabled(sender, enabled);
}

// There is no closed_ test here: close() keeps pc_, so the counters and the last picture can still
// be asked for after closing.
MediaStats PeerLink::mediaStats() const { return pc_ ? pc_->mediaStats() : MediaStats{}; }

VideoFrame PeerLink::videoFrame(VideoSide side) const { return pc_ ? pc_->videoFrame(side) : VideoFrame{}; }

void PeerLink::renegotiate(Done done) {
  enqueue(
      [this](Done finish) {
        // The first argument is false for a plain offer and true in restartIce(). Passing no
        // deadline to sendLocalDescription() leaves iceTimer_ as it is, where true would start a
        // fresh one.
        pc_->createLocalOffer(false, [this, finish](Result<std::string> sdp) {
          sendLocalDescription(Description::Reoffer, std::move(sdp), false, finish);
        });
      },
      std::move(done));
}

void PeerLink::handleSignal(SignalPayload payload, Done done) {
  if (payload.type == SignalPayload::Type::Offer && !closed_) negotiated_ = true;
  // Recorded on arrival, not when the step is applied, so remoteSessionId() may name a description
  // that is still queued. It must precede the move of the payload below.
  if (payload.type != SignalPayload::Type::IceCandidate) remoteSessionId_ = sdp_session_id(payload.sdp);
  enqueue([this, payload = std::move(payload)](Done finish) { applySignal(payload, finish); },
          std::move(done));
}

// `payload` lives inside the step function, which runNextStep() destroys when it returns. The
// asynchronous callbacks therefore copy `finish` and must not capture `payload` by reference.
void PeerLink::applySignal(const SignalPayload& payload, const Done& finish) {
  switch (payload.type) {
    case SignalPayload::Type::Offer:
      // The step stays open until the answer has been sent, so candidates that arrive behind this
      // offer are applied after its remote description is set.
      pc_->setRemoteDescription(SdpType::Offer, payload.sdp, [this, finish](Result<void> set) {
        if (!set) {
          finish(set);
          return;
        }
        pc_->createLocalAnswer([this, finish](Result<std::string> sdp) {
          sendLocalDescription(Description::Answer, std::move(sdp), true, finish);
        });
      });
      return;
    case SignalPayload::Type::Answer:
      pc_->setRemoteDescription(SdpType::Answer, payload.sdp, finish);
      return;
    case SignalPayload::Type::IceCandidate:
      finish(pc_->addIceCandidate({payload.candidate, payload.sdpMid, payload.sdpMLineIndex}));
      return;
  }
}

// ---- ICE connectivity and the connection deadline ----

void PeerLink::onIceConnectionState(IceConnectionState state) {
  // webrtcbin keeps a channel "open" over a failed transport; until ICE
  // recovers nothing sent on it would arrive.
  if (state == IceConnectionState::Failed) iceFailed_ = true;
  const auto action = icePolicy_.onState(state);
  // Only the policy's Connected action clears the flag; intermediate states during a restart leave
  // the link counted as not open.
  if (action == IceRestartPolicy::Action::Connected) iceFailed_ = false;
  noteOpenness();
  switch (action) {
    case IceRestartPolicy::Action::Connected:
      iceTimer_.cancel();
      // Forgets an earlier channel error, so that a later close is not blamed on a problem the
      // link has recovered from.
      closeReason_.reset();
      return;
    case IceRestartPolicy::Action::Restart:
      restartIce();
      return;
    case IceRestartPolicy::Action::GiveUp:
      logger().webrtc.warn("ICE restart exhausted for " + peer8(remotePeerId_) + " — closing");
      closeWithReason("ice-failed");
      return;
    case IceRestartPolicy::Action::None:
      return;
  }
}

void PeerLink::restartIce() {
  logger().webrtc.info("ICE restart attempt " + std::to_string(icePolicy_.restartCount()) + "/" +
                       std::to_string(kMaxIceRestarts) + " for " + peer8(remotePeerId_));
  std::weak_ptr<PeerLink> weak = weak_from_this();
  // The restart waits its turn like any other step. Its completion can also run from
  // failPendingSteps(), even during destruction, hence the weak pointer and the closed_ test: only
  // a real failure on a live link closes it.
  enqueue(
      [this](Done finish) {
        pc_->createLocalOffer(true, [this, finish](Result<std::string> sdp) {
          sendLocalDescription(Description::Reoffer, std::move(sdp), true, finish);
        });
      },
      [weak](Result<void> result) {
        auto self = weak.lock();
        if (result || !self || self->closed_) return;
        logger().webrtc.warn("ICE restart failed for " + peer8(self->remotePeerId_) + ": " + result.error());
        self->closeWithReason("ice-failed");
      });
}

// Runs at creation and again after a first offer, an answer or a restart offer goes out, each time
// for the full deadline_. With 30000 ms, an offer sent 2 s after creation sets a timer for 32 s
// after creation.
void PeerLink::startDeadline() {
  std::weak_ptr<PeerLink> weak = weak_from_this();
  iceTimer_ = Timer::after(deadline_, [weak] {
    auto self = weak.lock();
    if (!self || self->closed_ || self->isOpen()) return;
    logger().webrtc.warn("ICE timeout for " + peer8(self->remotePeerId_) + " — closing");
    self->closeWithReason("ice-timeout");
  });
}

// ---- the data channel ----

void PeerLink::adoptChannel(RtcDataChannel& channel) {
  // Serves both the channel made by createOffer() and one announced by the remote side; the latest
  // adopted is the one used for sending.
  dataChannel_ = &channel;
  std::weak_ptr<PeerLink> weak = weak_from_this();
  auto guarded = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock(); self && !self->closed_) fn(*self, std::forward<decltype(args)>(args)...);
    };
  };
  channel.setEvents({
      .on_open = guarded([](PeerLink& self) {
        self.iceTimer_.cancel();
        // The registry is told before the open handler is started, so it already counts the link
        // as open when that handler's work begins.
        self.noteOpenness();
        if (self.handlers_.onOpen) spawn(runOpenHandler(self.shared_from_this()));
      }),
      .on_close = guarded([](PeerLink& self) {
        self.noteOpenness();
        // The link itself is not closed here: closed_ stays false and pc_ remains. The reason is
        // empty unless something recorded one earlier.
        if (self.handlers_.onClose) self.handlers_.onClose(self, self.closeReason_);
      }),
      .on_error = guarded([](PeerLink& self, const std::string& error) {
        logger().webrtc.warn("data channel error for " + peer8(self.remotePeerId_) + ": " + error);
        // Only noted, for on_close to report; a reason already recorded is kept.
        if (!self.closeReason_) self.closeReason_ = "data-channel-error";
      }),
      .on_message = guarded([](PeerLink& self, std::string text) {
        if (self.handlers_.onMessage) self.handlers_.onMessage(std::move(text));
      }),
  });
}

Task<Result<void>> PeerLink::opened(Result<void> outcome) { co_return outcome; }

// Static, with the pointer taken by value, so the coroutine frame owns a reference to the link
// across every suspension.
Task<void> PeerLink::runOpenHandler(std::shared_ptr<PeerLink> self) {
  auto outcome = co_await self->handlers_.onOpen();
  if (!outcome) logger().webrtc.error("onOpen error: " + outcome.error());
}

bool PeerLink::send(const std::string& text) {
  if (!isOpen()) {
    // A channel left "open" over failed ICE reports what it is to the caller: not open.
    const char* state = !dataChannel_ ? "null"
                        : iceFailed_ && dataChannel_->state() == RtcDataChannel::State::Open
                            ? "ice-failed"
                            : RtcDataChannel::stateName(dataChannel_->state());
    logger().webrtc.warn("send failed to " + peer8(remotePeerId_) + " — data channel state: " + state);
    return false;
  }
  if (auto sent = dataChannel_->send(text); !sent) {
    logger().webrtc.warn("send threw for " + peer8(remotePeerId_) + ": " + sent.error());
    return false;
  }
  return true;
}

std::optional<std::uint64_t> PeerLink::maxMessageSize() const {
  if (closed_ || !pc_ || !dataChannel_) return std::nullopt;
  return pc_->maxMessageSize();
}

std::uint64_t PeerLink::bufferedAmount() const { return dataChannel_ ? dataChannel_->bufferedAmount() : 0; }

void PeerLink::whenSendQueueLow(std::function<void()> ready) {
  if (!dataChannel_ || closed_) {
    ready();
    return;
  }
  dataChannel_->whenSendQueueLow(std::move(ready));
}

BufferedBelow PeerLink::bufferedBelow(std::uint64_t bytes, std::optional<std::chrono::milliseconds> within) {
  return BufferedBelow(shared_from_this(), bytes, within);
}

// Closed is tested first, since a closed link may also have nothing queued. For a limit of 65536,
// 70000 queued bytes give no result yet and exactly 65536 give Below. A link without a channel
// that is not closed counts as 0 bytes, so it gives Below too.
std::optional<SendQueueWait> PeerLink::sendQueueNow(std::uint64_t bytes) const {
  if (sendQueueClosed()) return SendQueueWait::Closed;
  if (bufferedAmount() <= bytes) return SendQueueWait::Below;
  return std::nullopt;
}

bool PeerLink::sendQueueClosed() const {
  return closed_ || (dataChannel_ && dataChannel_->state() == RtcDataChannel::State::Closed);
}

// Without a usable channel `ready` runs before this returns, and the ticket is 0 because nothing
// was registered.
SendLowWaterMark::Ticket PeerLink::waitForSendQueue(std::uint64_t bytes, std::function<void()> ready) {
  if (!dataChannel_ || closed_) {
    ready();
    return 0;
  }
  return dataChannel_->whenBufferedAtMost(bytes, std::move(ready));
}

void PeerLink::withdrawSendQueueWait(SendLowWaterMark::Ticket ticket) {
  if (dataChannel_) dataChannel_->withdrawWait(ticket);
}

bool PeerLink::isOpen() const {
  return dataChannel_ && !iceFailed_ && dataChannel_->state() == RtcDataChannel::State::Open;
}

void PeerLink::noteOpenness() {
  const bool open = isOpen();
  if (open == wasOpen_) return;
  // Updated before the callback, so a nested call sees the new value and does not report the same
  // change twice.
  wasOpen_ = open;
  if (!onOpennessChange_) return;
  // lock() gives null where shared_from_this() would throw, which matters because the destructor
  // gets here through close(). The callback is copied because the registry may replace the member
  // while it runs.
  auto keep = weak_from_this().lock();  // the registry may drop its entry meanwhile
  auto notify = onOpennessChange_;
  notify();
}

// Unlike isOpen(), this is true for a link that is still connecting; it looks at the peer
// connection's state and not at the channel.
bool PeerLink::isAlive() const {
  if (!pc_) return false;
  const auto state = pc_->connectionState();
  return state != PeerConnectionState::Closed && state != PeerConnectionState::Failed;
}

// ---- closing ----

void PeerLink::close() {
  if (closed_) return;
  // Comes first so that events raised by pc_->close() are filtered out and a nested close()
  // returns at once. noteOpenness() comes after the connection is closed because isOpen() reads
  // the channel's state, not closed_.
  closed_ = true;
  iceTimer_.cancel();
  if (pc_) pc_->close();
  failPendingSteps();
  noteOpenness();
}

// The guarded channel events are silent once closed_ is set, so onClose is raised here by hand. On
// a link already closed nothing happens: the earlier reason stays and onClose is not repeated.
void PeerLink::closeWithReason(const std::string& reason) {
  if (closed_) return;
  closeReason_ = reason;
  // Callbacks run by close() may release the last outside reference, and handlers_ is still needed
  // afterwards.
  auto keep = shared_from_this();
  close();
  if (handlers_.onClose) handlers_.onClose(*this, closeReason_);
}

}  // namespace tessaryn::client
