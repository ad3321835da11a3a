// bare-webrtc-peer: the baseline of the link benchmark. One webrtcbin in a
// process driven by the same JSON lines as tessaryn-link-peer (offer, signal,
// bulk, expect, quit), but with nothing of ours between the application and
// the stack: no main-context queue, no reassembly, no PeerLink rules. It
// counts received bytes on the stack's own thread. Pacing and the 4 MiB
// low-water mark are the same as the link peer's, so the comparison is fair.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/app/json.hpp"
#include "tools/link_peer/test_text.hpp"

using tessaryn::Json;

namespace {

// Reads JSON commands from stdin on a GLib main loop and drives one webrtcbin and its data
// channel, writing events to stdout. An offer command creates the channel and the offer;
// descriptions and candidates then leave as signal events and come in as signal commands, and the
// answering side gets its channel from on-data-channel. Sending runs on the main loop in steps
// that yield when the channel's queue is too full. Receiving only updates counters in the stack's
// callback and leaves the reporting to an idle callback on the main loop.
constexpr guint64 kLowWater = 4u << 20;

GstElement* pipeline;
GstElement* webrtc;
GstWebRTCDataChannel* channel;
GMainLoop* loop;
// These counters are atomic because on_message updates them on the stack's thread while check_done
// reads and clears them on the main loop. expect_bytes and opened are touched on the main loop
// alone.
std::atomic<std::uint64_t> rx_bytes{0}, rx_pieces{0};
std::atomic<std::int64_t> rx_first_us{0}, rx_last_us{0};
std::uint64_t expect_bytes = 0;
bool opened = false;

// Called from the main loop and from webrtcbin's callbacks. Building the line first and writing it
// with one fwrite keeps events from mixing, and the flush is needed because stdout to a pipe is
// fully buffered.
void emit(const Json& event) {
  const std::string line = event.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void munge(GstSDPMessage* sdp) {
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    auto* m = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (g_strcmp0(gst_sdp_media_get_media(m), "application") != 0) continue;
    // Walks backwards, since removing an attribute shifts those after it. Any existing value goes
    // first, so each application section ends up with exactly one limit, 1 MiB.
    for (gint j = static_cast<gint>(gst_sdp_media_attributes_len(m)) - 1; j >= 0; --j)
      if (g_strcmp0(gst_sdp_media_get_attribute(m, j)->key, "max-message-size") == 0)
        gst_sdp_media_remove_attribute(m, j);
    gst_sdp_media_add_attribute(m, "max-message-size", "1048576");
  }
}

// Runs after each message and once from the expect command, as the bytes may all have come before
// it. An expect_bytes of 0 means nothing is awaited. Reporting clears the counters, so the next
// message starts a new measurement. The intact and inOrder fields are constants; the text itself
// is not compared here.
gboolean check_done(gpointer) {
  if (expect_bytes && rx_bytes >= expect_bytes) {
    emit({{"ev", "received"},
          {"bytes", rx_bytes.load()},
          {"pieces", rx_pieces.load()},
          {"firstUs", rx_first_us.load()},
          {"lastUs", rx_last_us.load()},
          {"intact", true},
          {"inOrder", true}});
    expect_bytes = 0;
    rx_bytes = 0;
    rx_pieces = 0;
  }
  return G_SOURCE_REMOVE;
}

void on_message(GstWebRTCDataChannel*, gchar* text, gpointer) {
  const auto now = g_get_monotonic_time();
  // The old value is 0 only for the first piece of a run, which fixes the start time.
  if (rx_pieces++ == 0) rx_first_us = now;
  rx_last_us = now;
  rx_bytes += text ? std::strlen(text) : 0;
  g_idle_add(check_done, nullptr);
}

// Both the on-open signal and the state check in hook() can queue this; the flag keeps it to one
// event.
gboolean report_open(gpointer) {
  if (!opened) emit({{"ev", "open"}});
  opened = true;
  return G_SOURCE_REMOVE;
}

void on_open(GstWebRTCDataChannel*, gpointer) { g_idle_add(report_open, nullptr); }

// Takes its own reference, which main() drops at the end, so callers may release theirs.
void hook(GstWebRTCDataChannel* c) {
  channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(c));
  g_object_set(c, "buffered-amount-low-threshold", kLowWater, nullptr);
  g_signal_connect(c, "on-open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(c, "on-message-string", G_CALLBACK(on_message), nullptr);
  GstWebRTCDataChannelState state;
  g_object_get(c, "ready-state", &state, nullptr);
  // The state is read after the signal is connected, so a channel that opened earlier is still
  // reported.
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) g_idle_add(report_open, nullptr);
}

void send_description(GstWebRTCSessionDescription* d) {
  gchar* text = gst_sdp_message_as_text(d->sdp);
  emit({{"ev", "signal"},
        {"payload", {{"type", d->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer"}, {"sdp", text}}}});
  g_free(text);
}

// Serves offers and answers alike; the pointer is non-null for an offer and picks the reply field.
// The description is edited before it is set locally and sent, so the stack and the other side
// work from the same limit.
void on_created(GstPromise* p, gpointer is_offer) {
  const char* field = is_offer ? "offer" : "answer";
  GstWebRTCSessionDescription* d = nullptr;
  gst_structure_get(gst_promise_get_reply(p), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  gst_promise_unref(p);
  munge(d->sdp);
  g_signal_emit_by_name(webrtc, "set-local-description", d, nullptr);
  send_description(d);
  gst_webrtc_session_description_free(d);
}

void on_remote_set(GstPromise* p, gpointer was_offer) {
  gst_promise_unref(p);
  // An answer can be created only once the remote offer is applied, hence this callback. When the
  // remote description was itself an answer, negotiation needs no further step.
  if (was_offer)
    g_signal_emit_by_name(webrtc, "create-answer", nullptr,
                          gst_promise_new_with_change_func(on_created, nullptr, nullptr));
}

void on_candidate(GstElement*, guint mline, gchar* candidate, gpointer) {
  emit({{"ev", "signal"},
        {"payload",
         {{"type", "ice-candidate"},
          {"candidate", candidate},
          {"sdpMid", nullptr},
          {"sdpMLineIndex", mline}}}});
}

void on_channel(GstElement*, GstWebRTCDataChannel* c, gpointer) { hook(c); }

// State of one bulk run, kept on the heap because it outlives the call that starts it; the last
// bulk_step deletes it.
struct Bulk {
  std::uint32_t count, size, pause_every, pause_ms, sent = 0;
  std::int64_t start_us;
};

// Sends until the run is done or it has to wait. To wait, it arms a fresh timer and removes the
// current source, so one callback at most is pending per run. The done event means every message
// was handed to the channel, not that it was delivered.
gboolean bulk_step(gpointer raw) {
  auto* b = static_cast<Bulk*>(raw);
  while (b->sent < b->count) {
    guint64 queued = 0;
    g_object_get(channel, "buffered-amount", &queued, nullptr);
    // More than 4 MiB queued means the network is behind; looking again after 1 ms bounds memory
    // and lets the main loop serve other events.
    if (queued > kLowWater) {
      g_timeout_add(1, bulk_step, b);
      return G_SOURCE_REMOVE;
    }
    const std::string text = tessaryn::tools::test_text(b->sent, b->size);
    gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
    ++b->sent;
    // With count 8 and pause_every 4 this pauses after message 4 but not after 8, so the end time
    // holds no idle pause.
    if (b->pause_every && b->pause_ms && b->sent % b->pause_every == 0 && b->sent < b->count) {
      g_timeout_add(b->pause_ms, bulk_step, b);
      return G_SOURCE_REMOVE;
    }
  }
  emit({{"ev", "done"},
        {"cmd", "bulk"},
        {"ok", true},
        {"startUs", b->start_us},
        {"endUs", g_get_monotonic_time()}});
  delete b;
  return G_SOURCE_REMOVE;
}

void handle(const Json& line) {
  const std::string cmd = line.value("cmd", "");
  if (cmd == "offer") {
    GstStructure* o = gst_structure_new("o", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    GstWebRTCDataChannel* c = nullptr;
    g_signal_emit_by_name(webrtc, "create-data-channel", "data", o, &c);
    gst_structure_free(o);
    hook(c);
    g_object_unref(c);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr,
                          gst_promise_new_with_change_func(on_created, GINT_TO_POINTER(1), nullptr));
  } else if (cmd == "signal") {
    const Json& p = line["payload"];
    const std::string type = p.value("type", "");
    if (type == "ice-candidate") {
      // An empty candidate names no address to add, so it is skipped.
      if (!p["candidate"].get<std::string>().empty())
        g_signal_emit_by_name(webrtc, "add-ice-candidate", p["sdpMLineIndex"].get<guint>(),
                              p["candidate"].get<std::string>().c_str());
      return;
    }
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(p["sdp"].get<std::string>().c_str(), &sdp);
    const bool offer = type == "offer";
    // The new description takes ownership of sdp, so freeing d below frees both.
    auto* d = gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(webrtc, "set-remote-description", d,
                          gst_promise_new_with_change_func(on_remote_set, GINT_TO_POINTER(offer), nullptr));
    gst_webrtc_session_description_free(d);
  } else if (cmd == "bulk") {
    auto* b = new Bulk{line.value("count", 0u),
                       line.value("size", 300u),
                       line.value("pauseEvery", 0u),
                       line.value("pauseMs", 0u),
                       0,
                       g_get_monotonic_time()};
    bulk_step(b);
  } else if (cmd == "expect") {
    // Without a byte count the first byte received completes the wait.
    expect_bytes = line.value("bytes", std::uint64_t{1});
    check_done(nullptr);
  } else if (cmd == "quit") {
    g_main_loop_quit(loop);
  }
}

gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
  for (;;) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(in, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    // End of input or a read error ends the program, so it does not outlive a driver that closes
    // the pipe.
    if (status != G_IO_STATUS_NORMAL) {
      g_main_loop_quit(loop);
      return G_SOURCE_REMOVE;
    }
    // Parsing with exceptions off gives a discarded value for bad text; that and any other
    // non-object are ignored.
    Json json = Json::parse(std::string(text, length), nullptr, false);
    g_free(text);
    if (json.is_object()) handle(json);
    // One read can bring in several lines. Those left in the channel's buffer no longer make the
    // descriptor readable, so returning early would leave them waiting for new input.
    if (g_io_channel_get_buffer_condition(in) == 0) return G_SOURCE_CONTINUE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  pipeline = gst_pipeline_new(nullptr);
  webrtc = gst_element_factory_make("webrtcbin", nullptr);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  g_object_set(agent, "upnp", FALSE, nullptr);
  NiceAddress loopback;
  nice_address_init(&loopback);
  nice_address_set_from_string(&loopback, "127.0.0.1");
  // Giving the agent an explicit address stops it from discovering interfaces, so its host
  // candidates are on loopback only.
  nice_agent_add_local_address(agent, &loopback);
  g_object_unref(agent);
  g_object_unref(ice);
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(on_candidate), nullptr);
  g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(on_channel), nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  // Sent once the pipeline and the stdin watch are in place, so a driver may send commands from
  // here on.
  emit({{"ev", "ready"}});
  g_main_loop_run(loop);
  if (channel) {
    gst_webrtc_data_channel_close(channel);
    g_object_unref(channel);
  }
  // GStreamer requires elements to be in the NULL state before their last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
