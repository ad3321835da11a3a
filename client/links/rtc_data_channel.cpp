// Signal handlers run on GStreamer threads and only touch the reassembler and
// the queue; everything a caller sees happens on the main context. Handlers
// hold the shared state weakly, so a closed channel simply stops hearing.
#include "client/links/rtc_data_channel.hpp"

#include <cstring>

#include "client/links/rtc_data_channel_shared.hpp"
#include "client/links/weak_state.hpp"

namespace tessaryn::client {
namespace {

using Weak = std::weak_ptr<RtcDataChannel::Shared>;

// How often waiting bulk senders look at the queue when the stack's own
// "amount low" signal does not come.
constexpr guint kDrainPollMs = 10;

// Both the "on-open" signal and report_open_if_open end here, and the flag lets only the first
// through. It is set even when no handler is installed, so a handler set later is not told of an
// earlier opening.
void report_open(RtcDataChannel::Shared& s) {
  if (s.open_reported) return;
  s.open_reported = true;
  if (s.events.on_open) s.events.on_open();
}

// Runs on the streaming thread: joins the piece to what came before and posts the texts it
// completes. A piece that completes nothing posts nothing.
void receive_piece(const Weak& weak, std::string_view piece) {
  auto shared = weak.lock();
  if (!shared) return;
  std::vector<std::string> texts;
  {
    // The lock covers the reassembler only and is gone before anything is posted.
    std::lock_guard lock(shared->rx_mutex);
    texts = shared->reassembler.push(piece);
  }
  if (texts.empty()) return;
  // The texts travel in one task, which keeps them in order.
  post_to_main(weak, [texts = std::move(texts)](RtcDataChannel::Shared& s) mutable {
    for (auto& text : texts) {
      // Checked before each text, because the handler of the one before may have closed the
      // channel or removed the handlers.
      if (s.closed || !s.events.on_message) return;
      s.events.on_message(std::move(text));
    }
  });
}

void on_open(GstWebRTCDataChannel*, gpointer box) { post_to_main(*static_cast<Weak*>(box), report_open); }

void on_close(GstWebRTCDataChannel*, gpointer box) {
  post_to_main(*static_cast<Weak*>(box), [](RtcDataChannel::Shared& s) {
    // A closed channel's queue will not drain any further, so waiters are let go first and
    // on_close comes after them.
    if (s.low_water) s.low_water->releaseAll();
    if (s.events.on_close) s.events.on_close();
  });
}

void on_error(GstWebRTCDataChannel*, GError* error, gpointer box) {
  // Copied now: the error belongs to the signal's emitter and may be gone when the task runs.
  std::string text = error && error->message ? error->message : "unknown error";
  post_to_main(*static_cast<Weak*>(box), [text = std::move(text)](RtcDataChannel::Shared& s) {
    if (s.events.on_error) s.events.on_error(text);
  });
}

void on_message_string(GstWebRTCDataChannel*, gchar* text, gpointer box) {
  receive_piece(*static_cast<Weak*>(box),
                text ? std::string_view(text, std::strlen(text)) : std::string_view());
}

void on_message_data(GstWebRTCDataChannel*, GBytes* data, gpointer box) {
  gsize size = 0;
  // GLib may return null for empty bytes; the view then covers "" with size 0 instead of a null
  // pointer.
  const auto* bytes = data ? static_cast<const char*>(g_bytes_get_data(data, &size)) : nullptr;
  receive_piece(*static_cast<Weak*>(box), std::string_view(bytes ? bytes : "", size));
}

// The stack signals once the queue falls to its threshold: it is kept at the
// highest mark still waited for, the next the queue reaches as it drains.
void aim_low_threshold(RtcDataChannel::Shared& s) {
  // With waits at 1000 and 5000 bytes and 8000 queued, the threshold is 5000; once that waiter is
  // released it moves down to 1000.
  const std::uint64_t mark = s.low_water->nextMark();
  // The drain poll comes through here every few milliseconds, so the property is written only when
  // the mark changes.
  if (mark == s.low_threshold) return;
  s.low_threshold = mark;
  // The value passes through varargs, where nothing converts it: the cast must match the
  // property's 64-bit type.
  g_object_set(s.channel.get(), "buffered-amount-low-threshold", static_cast<guint64>(mark), nullptr);
}

void check_low_water(RtcDataChannel::Shared& s) {
  if (!s.low_water) return;
  s.low_water->check();
  // Read after check(), since a waiter it wakes may have closed the channel.
  if (!s.closed) aim_low_threshold(s);
}

void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer box) {
  post_to_main(*static_cast<Weak*>(box), check_low_water);
}

std::uint64_t buffered_amount_of(GstWebRTCDataChannel* channel) {
  guint64 amount = 0;
  g_object_get(channel, "buffered-amount", &amount, nullptr);
  return amount;
}

}  // namespace

std::shared_ptr<RtcDataChannel::Shared> make_data_channel_state(GstWebRTCDataChannel* channel,
                                                                std::shared_ptr<MainContextQueue> queue) {
  auto shared = std::make_shared<RtcDataChannel::Shared>();
  shared->channel = GObjectRef<GstWebRTCDataChannel>::share(channel);
  shared->queue = std::move(queue);
  // The raw pointer is enough: Shared owns a reference to the channel and, by member order, drops
  // it only after low_water is destroyed.
  shared->low_water = std::make_unique<SendLowWaterMark>([channel] { return buffered_amount_of(channel); });
  aim_low_threshold(*shared);
  return shared;
}

void listen_to_data_channel(const std::shared_ptr<RtcDataChannel::Shared>& shared) {
  auto* channel = shared->channel.get();
  const Weak weak = shared;
  // The ids are kept for close() to disconnect. The handlers get a weak pointer because Shared
  // holds the channel; a strong one would make a cycle that frees neither.
  shared->handlers = {
      connect_weak(channel, "on-open", on_open, weak),
      connect_weak(channel, "on-close", on_close, weak),
      connect_weak(channel, "on-error", on_error, weak),
      connect_weak(channel, "on-message-string", on_message_string, weak),
      connect_weak(channel, "on-message-data", on_message_data, weak),
      connect_weak(channel, "on-buffered-amount-low", on_buffered_amount_low, weak),
  };
}

void report_open_if_open(RtcDataChannel::Shared& shared) {
  GstWebRTCDataChannelState state;
  g_object_get(shared.channel.get(), "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && !shared.closed) report_open(shared);
}

RtcDataChannel::RtcDataChannel(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Waiters still registered are released from here, so their callbacks may run during destruction.
RtcDataChannel::~RtcDataChannel() { close(); }

const char* RtcDataChannel::stateName(State state) {
  switch (state) {
    case State::Connecting:
      return "connecting";
    case State::Open:
      return "open";
    case State::Closing:
      return "closing";
    case State::Closed:
      return "closed";
  }
  // Reached only by a value outside the enum.
  return "closed";
}

void RtcDataChannel::setEvents(Events events) { shared_->events = std::move(events); }

std::string RtcDataChannel::label() const {
  gchar* raw = nullptr;
  g_object_get(shared_->channel.get(), "label", &raw, nullptr);
  // g_object_get hands out a copy of the string, which has to be freed here.
  GCharPtr label(raw);
  return label ? label.get() : "";
}

RtcDataChannel::State RtcDataChannel::state() const {
  // After close() this side reports Closed at once, even while the stack is still winding the
  // channel down.
  if (shared_->closed) return State::Closed;
  GstWebRTCDataChannelState state;
  g_object_get(shared_->channel.get(), "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return State::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return State::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return State::Closed;
    default:
      return State::Connecting;
  }
}

// Success means the stack accepted the text into its queue, not that the remote side has it.
Result<void> RtcDataChannel::send(const std::string& text) {
  if (shared_->closed) return fail("data channel closed");
  GError* raw = nullptr;
  if (gst_webrtc_data_channel_send_string_full(shared_->channel.get(), text.c_str(), &raw)) return {};
  GErrorPtr error(raw);
  return fail(error ? error->message : "send refused");
}

std::uint64_t RtcDataChannel::bufferedAmount() const { return buffered_amount_of(shared_->channel.get()); }

std::uint64_t RtcDataChannel::lowWaterMarkBytes() { return SendLowWaterMark::kDefaultBytes; }

// The ticket is dropped, so this wait can not be withdrawn.
void RtcDataChannel::whenSendQueueLow(std::function<void()> ready) {
  whenBufferedAtMost(lowWaterMarkBytes(), std::move(ready));
}

// Registers the wait, aims the stack's threshold at it and starts a poll as a fallback for the
// signal. On a closed channel ready runs before this returns and the ticket is 0, so callers must
// be prepared for a call from inside their own.
SendLowWaterMark::Ticket RtcDataChannel::whenBufferedAtMost(std::uint64_t bytes,
                                                            std::function<void()> ready) {
  if (shared_->closed) {
    ready();
    return 0;
  }
  const SendLowWaterMark::Ticket ticket = shared_->low_water->whenAtOrBelow(bytes, std::move(ready));
  // Should ready have run already and closed the channel, neither the threshold nor a new poll may
  // be set up on it.
  if (shared_->closed) return ticket;
  aim_low_threshold(*shared_);
  // One poll serves all waiters; a set drain_poll means it is already running.
  if (!shared_->low_water->hasWaiters() || shared_->drain_poll) return ticket;
  shared_->drain_poll.reset(g_timeout_source_new(kDrainPollMs));
  // Held weakly and kept alive while it runs: a waiter it wakes may drop the channel.
  g_source_set_callback(
      shared_->drain_poll.get(),
      [](gpointer box) -> gboolean {
        auto s = static_cast<Weak*>(box)->lock();
        if (!s) return G_SOURCE_REMOVE;
        check_low_water(*s);
        // Waiters may add further waits while they run, so this is asked after the check, and the
        // poll ends only when none is left.
        if (s->low_water->hasWaiters()) return G_SOURCE_CONTINUE;
        // Clearing the field lets the next wait start a fresh poll.
        s->drain_poll.reset();
        return G_SOURCE_REMOVE;
      },
      new Weak(shared_), [](gpointer box) { delete static_cast<Weak*>(box); });
  // The poll runs on the calling thread's default context, or on the global one if that is null,
  // so this must be called where the main context's state may be touched.
  g_source_attach(shared_->drain_poll.get(), g_main_context_get_thread_default());
  return ticket;
}

void RtcDataChannel::withdrawWait(SendLowWaterMark::Ticket ticket) {
  shared_->low_water->withdraw(ticket);
  // Withdrawing the highest mark lowers the threshold to the next one. A running poll is left
  // alone and ends itself at its next turn if nobody waits.
  if (!shared_->closed) aim_low_threshold(*shared_);
}

// The order matters: the flag goes first so that any code reached from here sees a closed channel,
// and the signals are disconnected before the stack closes, so its own "on-close" is not heard.
void RtcDataChannel::close() {
  auto& s = *shared_;
  // Makes a second call harmless, such as the destructor's after an explicit close.
  if (s.closed) return;
  s.closed = true;
  s.events = {};
  for (gulong id : s.handlers) g_signal_handler_disconnect(s.channel.get(), id);
  s.handlers.clear();
  s.drain_poll.reset();
  gst_webrtc_data_channel_close(s.channel.get());
  // Last, because waiters run caller code: one that asks to wait again finds the channel closed
  // and is called at once instead of being queued.
  s.low_water->releaseAll();
}

}  // namespace tessaryn::client
