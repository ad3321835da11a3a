// webrtcbin replies to promises and raises its signals on its own threads.
// Each callback copies what it needs and posts to the connection's queue;
// Shared is held weakly by them, so a torn-down connection hears nothing.
#include "client/links/rtc_peer_connection.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include "client/links/ice_agent.hpp"
#include "client/links/max_message_size.hpp"
#include "client/links/remote_media.hpp"
#include "client/links/rtc_data_channel_shared.hpp"
#include "client/links/weak_state.hpp"

namespace tessaryn::client {
namespace {

// A send blocked on a full SCTP buffer (its peer vanished mid-transfer)
// holds its pad's stream lock until flushed, and stopping the pipeline would
// wait for that lock forever: flush every SCTP encoder first.
void unblock_sctp_sends(GstElement* pipeline) {
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "sctpenc") {
      if (GstPad* src = gst_element_get_static_pad(element, "src")) {
        gst_pad_send_event(src, gst_event_new_flush_start());
        gst_object_unref(src);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

}  // namespace

struct RtcPeerConnection::Shared {
  GstPtr<GstElement> pipeline;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::shared_ptr<MainContextQueue> queue;
  std::vector<gulong> handlers;
  GSourcePtr bus_watch;
  GObjectRef<NiceAgent> agent;  // liveness: its component state is the link's ICE state
  std::vector<gulong> agent_handlers;

  // Filled on the thread that sets a description, read where candidates are made.
  std::mutex mids_mutex;
  std::map<guint, std::string> local_mids;
  std::map<std::string, guint> remote_mlines;
  std::map<std::string, std::vector<std::string>> remote_streams;  // by mid
  std::map<std::string, std::string> played_kinds;  // by mid, once its remote media has a chain

  // Main context only: local tracks by sender ID; the bins belong to the
  // pipeline. A sender without a capture (its track replaced by none) sends
  // nothing. A removed track leaves its sender idle, encoder, pad and
  // transceiver kept for the next track of that kind and encoding.
  struct Sender {
    GstElement* capture;
    GstElement* encoder;
    GstPtr<GstPad> sink;
    MediaTrack track;  // as added; a replacement swaps only the capture
  };
  std::map<std::uint64_t, Sender> senders;
  std::vector<Sender> idle_senders;
  std::uint64_t next_sender = 1;
  std::shared_ptr<MediaMeters> meters = std::make_shared<MediaMeters>();
  std::shared_ptr<VideoFrames> frames = std::make_shared<VideoFrames>();

  // Main context only. Channels stay readable after close, closed.
  Events events;
  std::vector<std::unique_ptr<RtcDataChannel>> channels;
  bool closed = false;
  IceConnectionState ice_state = IceConnectionState::New;  // as last reported

  ~Shared() {
    if (!pipeline) return;
    unblock_sctp_sends(pipeline.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

namespace {

using Shared = RtcPeerConnection::Shared;

// Closing a channel resets its stream, which the pipeline must still be
// running to send; the pipeline stops this long after, so the remote side
// learns of the close at once instead of through a dead transport.
constexpr guint kStopAfterCloseMs = 250;
using Weak = std::weak_ptr<Shared>;

void ensure_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::map<guint, std::string> mids_of(const GstSDPMessage* sdp) {
  std::map<guint, std::string> mids;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
    if (mid) mids.emplace(i, mid);
  }
  return mids;
}

// The stream IDs a media section names, from "a=msid:STREAM TRACK" or from
// the msid of an "a=ssrc:" line; "-" means none.
std::vector<std::string> streams_of(const GstSDPMedia* media) {
  std::vector<std::string> ids;
  auto add = [&ids](std::string_view value) {
    std::string id(value.substr(0, value.find(' ')));
    if (!id.empty() && id != "-" && std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(std::move(id));
  };
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
    if (!attribute->key || !attribute->value) continue;
    const std::string_view key = attribute->key, value = attribute->value;
    if (key == "msid") {
      add(value);
    } else if (key == "ssrc") {
      if (auto at = value.find(" msid:"); at != std::string_view::npos) add(value.substr(at + 6));
    }
  }
  return ids;
}

const char* kind_name(GstWebRTCKind kind) {
  switch (kind) {
    case GST_WEBRTC_KIND_AUDIO:
      return "audio";
    case GST_WEBRTC_KIND_VIDEO:
      return "video";
    default:
      return "unknown";
  }
}

std::string error_of(const GstStructure* reply, const char* fallback) {
  GError* raw = nullptr;
  if (reply && gst_structure_has_field(reply, "error"))
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
  GErrorPtr error(raw);
  return error && error->message ? error->message : fallback;
}

// The reply of a promise: an error text, or the structure (null for "done").
Result<const GstStructure*> reply_of(GstPromise* promise, const char* step) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return fail(std::string(step) + " interrupted");
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply && gst_structure_has_field(reply, "error")) return fail(error_of(reply, step));
  return reply;
}

template <class Ctx>
GstPromise* promise_for(Ctx* ctx, void (*on_reply)(GstPromise*, gpointer)) {
  return gst_promise_new_with_change_func(on_reply, ctx, [](gpointer p) { delete static_cast<Ctx*>(p); });
}

struct DescriptionStep {
  Weak weak;
  SdpType type;
  RtcPeerConnection::SdpDone done;
  std::string sdp;  // set once the description has been made
};

void finish(DescriptionStep& step, Result<std::string> result) {
  post_to_main(step.weak,
               [done = std::move(step.done), result = std::move(result)](Shared&) { done(result); });
}

void on_local_set(GstPromise* promise, gpointer raw) {
  auto& step = *static_cast<DescriptionStep*>(raw);
  auto reply = reply_of(promise, "set-local-description");
  if (!reply) return finish(step, prefixed("set-local-description failed: ", reply));
  finish(step, std::move(step.sdp));
}

void on_description_created(GstPromise* promise, gpointer raw) {
  auto& step = *static_cast<DescriptionStep*>(raw);
  const char* field = step.type == SdpType::Offer ? "offer" : "answer";
  auto reply = reply_of(promise, field);
  if (!reply) return finish(step, prefixed(std::string("create-") + field + " failed: ", reply));
  GstWebRTCSessionDescription* raw_desc = nullptr;
  if (!*reply || !gst_structure_get(*reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw_desc, nullptr))
    return finish(step, fail(std::string("create-") + field + " failed: no description"));
  SessionDescriptionPtr desc(raw_desc);
  auto shared = step.weak.lock();
  if (!shared) return;
  advertise_max_message_size(desc->sdp);
  GCharPtr text(gst_sdp_message_as_text(desc->sdp));
  {
    std::lock_guard lock(shared->mids_mutex);
    shared->local_mids = mids_of(desc->sdp);
  }
  auto* next = new DescriptionStep{step.weak, step.type, std::move(step.done), text ? text.get() : ""};
  GstPromise* set = promise_for(next, on_local_set);
  g_signal_emit_by_name(shared->webrtc, "set-local-description", desc.get(), set);
  gst_promise_unref(set);
}

struct RemoteStep {
  Weak weak;
  RtcPeerConnection::Done done;
  std::vector<TrackEvent> resumed;  // reported once the description is set
};

void on_remote_set(GstPromise* promise, gpointer raw) {
  auto& step = *static_cast<RemoteStep*>(raw);
  auto reply = reply_of(promise, "set-remote-description");
  Result<void> result;
  if (!reply) result = prefixed("set-remote-description failed: ", reply);
  post_to_main(step.weak,
               [done = std::move(step.done), resumed = std::move(step.resumed), result](Shared& s) {
                 if (result)
                   for (const TrackEvent& track : resumed)
                     if (s.events.on_track) s.events.on_track(track);
                 done(result);
               });
}

// Port 0 rejects a section unless it only rides on the bundle.
bool sends_media(const GstSDPMedia* media) {
  bool bundle_only = false;
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const char* raw = gst_sdp_media_get_attribute(media, i)->key;
    const std::string_view key = raw ? raw : "";
    if (key == "recvonly" || key == "inactive") return false;
    bundle_only = bundle_only || key == "bundle-only";
  }
  return gst_sdp_media_get_port(media) != 0 || bundle_only;
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer box) {
  if (!candidate || !*candidate) return;  // end of candidates
  auto shared = static_cast<Weak*>(box)->lock();
  if (!shared) return;
  IceCandidate c{candidate, std::nullopt, static_cast<int>(mline)};
  {
    std::lock_guard lock(shared->mids_mutex);
    if (auto it = shared->local_mids.find(mline); it != shared->local_mids.end()) c.sdp_mid = it->second;
  }
  post_to_main(*static_cast<Weak*>(box), [c = std::move(c)](Shared& s) mutable {
    if (s.events.on_ice_candidate) s.events.on_ice_candidate(std::move(c));
  });
}

// Called on the agent's thread; the state is read against the last one on the main context.
void on_component_state(NiceAgent* agent, guint stream, guint component, guint state, gpointer box) {
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY)
    enlarge_selected_socket_buffers(agent, stream, component);
  post_to_main(*static_cast<Weak*>(box), [state](Shared& s) {
    const auto next = ice_state_of_component(static_cast<NiceComponentState>(state), s.ice_state);
    if (next == s.ice_state) return;
    s.ice_state = next;
    if (s.events.on_ice_connection_state) s.events.on_ice_connection_state(next);
  });
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer box) {
  auto shared = static_cast<Weak*>(box)->lock();
  if (!shared) return;
  // Announce first, listen second: every event of the channel then reaches
  // the main context after the channel itself.
  auto state = make_data_channel_state(channel, shared->queue);
  post_to_main(*static_cast<Weak*>(box), [state](Shared& s) {
    s.channels.push_back(std::make_unique<RtcDataChannel>(state));
    if (s.events.on_data_channel) s.events.on_data_channel(*s.channels.back());
    report_open_if_open(*state);
  });
  listen_to_data_channel(state);
}

// Remote media is decoded into the process's media outputs at once, so its
// stream never stops on an unlinked pad; the link reports the track.
void on_pad_added(GstElement*, GstPad* pad, gpointer box) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto shared = static_cast<Weak*>(box)->lock();
  if (!shared) return;
  TrackEvent event;
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(pad, "transceiver", &raw, nullptr);
  auto transceiver = GObjectRef<GstWebRTCRTPTransceiver>::adopt(raw);
  if (transceiver) {
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    gchar* mid = nullptr;
    g_object_get(transceiver.get(), "kind", &kind, "mid", &mid, nullptr);
    GCharPtr mid_text(mid);
    event.kind = kind_name(kind);
    if (mid) {
      event.mid = mid;
      std::lock_guard lock(shared->mids_mutex);
      if (auto it = shared->remote_streams.find(mid); it != shared->remote_streams.end())
        event.streamIds = it->second;
      shared->played_kinds[mid] = event.kind;
    }
  }
  play_remote_stream(GST_BIN(shared->pipeline.get()), pad, event.kind, shared->meters, shared->frames);
  post_to_main(*static_cast<Weak*>(box), [event = std::move(event)](Shared& s) {
    if (s.events.on_track) s.events.on_track(event);
  });
}

// The peer sends media as soon as its answer is set, and that media can
// arrive before the answer does. Until we apply it, the transport's RTP
// output leads nowhere: an RTP packet pushed there would stop the
// transport's receiving thread for good (data channel and all), and an RTCP
// report let through would announce the peer's stream to the RTP session
// before it can be received, which leaves that stream unlinked when its
// packets do come, with the same end. So both wait for the RTP output.
GstPadProbeReturn drop_until_rtp_is_linked(GstPad*, GstPadProbeInfo*, gpointer rtp) {
  return gst_pad_is_linked(static_cast<GstPad*>(rtp)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// The transport's receiving bin is the element with ghost pads of both names.
// Each probe holds the RTP output unreferenced: the bin drops its pads only
// as it goes, when nothing flows through them any more.
void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstPtr<GstPad> rtp(gst_element_get_static_pad(element, "rtp_src"));
  GstPtr<GstPad> rtcp(gst_element_get_static_pad(element, "rtcp_src"));
  if (!rtp || !rtcp || !GST_IS_GHOST_PAD(rtp.get()) || !GST_IS_GHOST_PAD(rtcp.get())) return;
  const auto buffers =
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
  for (GstPad* pad : {rtp.get(), rtcp.get()})
    gst_pad_add_probe(pad, buffers, drop_until_rtp_is_linked, rtp.get(), nullptr);
}

gboolean on_bus_message(GstBus*, GstMessage* message, gpointer raw) {
  auto& s = *static_cast<Shared*>(raw);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_LATENCY:
      gst_bin_recalculate_latency(GST_BIN(s.pipeline.get()));
      break;
    case GST_MESSAGE_ERROR: {
      GError* raw_error = nullptr;
      gst_message_parse_error(message, &raw_error, nullptr);
      GErrorPtr error(raw_error);
      if (s.events.on_error && !s.closed)
        s.events.on_error(std::string(GST_OBJECT_NAME(message->src)) + ": " +
                          (error && error->message ? error->message : "error"));
      break;
    }
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

const char* ice_connection_state_name(IceConnectionState state) {
  static constexpr const char* kNames[] = {"new",    "checking",     "connected", "completed",
                                           "failed", "disconnected", "closed"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(IceConnectionState::Closed) + 1);
  return kNames[static_cast<int>(state)];
}

Result<std::unique_ptr<RtcPeerConnection>> RtcPeerConnection::create(const RtcConfig& config, Events events) {
  ensure_gstreamer();
  auto shared = std::make_shared<Shared>();
  shared->pipeline.reset(gst_pipeline_new(nullptr));
  shared->webrtc = make_webrtcbin();
  if (!shared->pipeline || !shared->webrtc) return fail("webrtcbin is not available");
  gst_object_ref_sink(shared->pipeline.get());
  g_signal_connect(shared->pipeline.get(), "deep-element-added", G_CALLBACK(on_deep_element_added), nullptr);
  gst_bin_add(GST_BIN(shared->pipeline.get()), shared->webrtc);
  gst_util_set_object_arg(G_OBJECT(shared->webrtc), "bundle-policy", "max-bundle");
  if (config.stun_server) g_object_set(shared->webrtc, "stun-server", config.stun_server->c_str(), nullptr);
  for (const auto& turn : config.turn_servers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(shared->webrtc, "add-turn-server", turn.c_str(), &added);
  }
  shared->agent = configure_ice_agent(shared->webrtc, config.local_addresses);
  shared->queue = MainContextQueue::create();
  shared->events = std::move(events);

  const Weak weak = shared;
  shared->handlers = {
      connect_weak(shared->webrtc, "on-ice-candidate", on_ice_candidate, weak),
      connect_weak(shared->webrtc, "on-data-channel", on_data_channel, weak),
      connect_weak(shared->webrtc, "pad-added", on_pad_added, weak),
  };
  if (shared->agent)
    shared->agent_handlers = {
        connect_weak(shared->agent.get(), "component-state-changed", on_component_state, weak)};
  GstPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(shared->pipeline.get())));
  shared->bus_watch.reset(gst_bus_create_watch(bus.get()));
  g_source_set_callback(shared->bus_watch.get(), G_SOURCE_FUNC(on_bus_message), shared.get(), nullptr);
  g_source_attach(shared->bus_watch.get(), nullptr);

  if (gst_element_set_state(shared->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    RtcPeerConnection failed(std::move(shared));
    return fail("webrtcbin did not start");
  }
  return std::unique_ptr<RtcPeerConnection>(new RtcPeerConnection(std::move(shared)));
}

RtcPeerConnection::RtcPeerConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

RtcPeerConnection::~RtcPeerConnection() { close(); }

Result<RtcDataChannel*> RtcPeerConnection::createDataChannel(const std::string& label) {
  if (shared_->closed) return fail("peer connection closed");
  StructurePtr options(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr));
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(shared_->webrtc, "create-data-channel", label.c_str(), options.get(), &raw);
  auto channel = GObjectRef<GstWebRTCDataChannel>::adopt(raw);
  if (!channel) return fail("create-data-channel failed");
  auto state = make_data_channel_state(channel.get(), shared_->queue);
  listen_to_data_channel(state);
  shared_->channels.push_back(std::make_unique<RtcDataChannel>(std::move(state)));
  return shared_->channels.back().get();
}

void RtcPeerConnection::createLocalOffer(bool ice_restart, SdpDone done) {
  createLocalDescription(SdpType::Offer, ice_restart, std::move(done));
}

void RtcPeerConnection::createLocalAnswer(SdpDone done) {
  createLocalDescription(SdpType::Answer, false, std::move(done));
}

void RtcPeerConnection::createLocalDescription(SdpType type, bool ice_restart, SdpDone done) {
  if (shared_->closed) return;
  StructurePtr options(
      ice_restart ? gst_structure_new("options", "ice-restart", G_TYPE_BOOLEAN, TRUE, nullptr) : nullptr);
  auto* step = new DescriptionStep{shared_, type, std::move(done), {}};
  GstPromise* promise = promise_for(step, on_description_created);
  g_signal_emit_by_name(shared_->webrtc, type == SdpType::Offer ? "create-offer" : "create-answer",
                        options.get(), promise);
  gst_promise_unref(promise);
}

void RtcPeerConnection::setRemoteDescription(SdpType type, const std::string& sdp_text, Done done) {
  if (shared_->closed) return;
  GstSDPMessage* raw_sdp = nullptr;
  gst_sdp_message_new(&raw_sdp);
  SdpMessagePtr sdp(raw_sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp_text.data()),
                                   static_cast<guint>(sdp_text.size()), sdp.get()) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp.get()) == 0) {
    done(fail("set-remote-description failed: SDP does not parse"));
    return;
  }
  // A remote sender that took up a section whose media already plays here
  // (a later call on the link) brings no new pad: its new stream is the
  // track to report, as a browser fires a track event again.
  std::vector<TrackEvent> resumed;
  {
    std::lock_guard lock(shared_->mids_mutex);
    auto before = std::move(shared_->remote_streams);
    shared_->remote_mlines.clear();
    shared_->remote_streams.clear();
    for (const auto& [mline, mid] : mids_of(sdp.get())) {
      const GstSDPMedia* media = gst_sdp_message_get_media(sdp.get(), mline);
      auto streams = streams_of(media);
      auto played = shared_->played_kinds.find(mid);
      if (played != shared_->played_kinds.end() && sends_media(media) && !streams.empty() &&
          before[mid] != streams)
        resumed.push_back(TrackEvent{played->second, mid, streams});
      shared_->remote_mlines.emplace(mid, mline);
      shared_->remote_streams.emplace(mid, std::move(streams));
    }
  }
  SessionDescriptionPtr desc(gst_webrtc_session_description_new(
      type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp.release()));
  GstPromise* promise =
      promise_for(new RemoteStep{shared_, std::move(done), std::move(resumed)}, on_remote_set);
  g_signal_emit_by_name(shared_->webrtc, "set-remote-description", desc.get(), promise);
  gst_promise_unref(promise);
}

Result<void> RtcPeerConnection::addIceCandidate(const IceCandidate& candidate) {
  if (shared_->closed) return fail("peer connection closed");
  if (candidate.candidate.empty()) return {};  // the remote side's end of candidates
  std::optional<guint> mline;
  if (candidate.sdp_mline_index && *candidate.sdp_mline_index >= 0) {
    mline = static_cast<guint>(*candidate.sdp_mline_index);
  } else if (candidate.sdp_mid) {
    std::lock_guard lock(shared_->mids_mutex);
    if (auto it = shared_->remote_mlines.find(*candidate.sdp_mid); it != shared_->remote_mlines.end())
      mline = it->second;
  }
  if (!mline) return fail("candidate names no known media section");
  g_signal_emit_by_name(shared_->webrtc, "add-ice-candidate", *mline, candidate.candidate.c_str());
  return {};
}

namespace {

// Builds a bin of a track inside the pipeline and links its src pad to `sink`.
Result<GstElement*> attach_bin(Shared& s, const std::string& description, GstPad* sink) {
  GError* raw_error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &raw_error);
  GErrorPtr error(raw_error);
  if (!bin) return fail(std::string("track source does not build: ") + (error ? error->message : "unknown"));
  GstBin* pipeline = GST_BIN(s.pipeline.get());
  gst_bin_add(pipeline, bin);
  GstPtr<GstPad> src(gst_element_get_static_pad(bin, "src"));
  if (!src || gst_pad_link(src.get(), sink) != GST_PAD_LINK_OK) {
    gst_bin_remove(pipeline, bin);
    return fail("track source does not link to the peer connection");
  }
  return bin;
}

void detach_bin(Shared& s, GstElement*& bin) {
  if (!bin) return;
  gst_element_set_state(bin, GST_STATE_NULL);
  GstPtr<GstPad> src(gst_element_get_static_pad(bin, "src"));
  GstPtr<GstPad> peer(src ? gst_pad_get_peer(src.get()) : nullptr);
  if (peer) gst_pad_unlink(src.get(), peer.get());
  gst_bin_remove(GST_BIN(s.pipeline.get()), bin);
  bin = nullptr;
}

// The encoder's input queue never makes a capture wait, so a capture stops
// at once wherever the media stands.
Result<void> attach_capture(Shared& s, Shared::Sender& sender, const std::string& capture) {
  GstPtr<GstPad> input(gst_element_get_static_pad(sender.encoder, "sink"));
  if (!input) return fail("track encoder takes no input");
  auto bin = attach_bin(s, capture, input.get());
  if (!bin) return std::move(bin).take_error();
  sender.capture = *bin;
  gst_element_sync_state_with_parent(sender.capture);
  return {};
}

// A sink whose transceiver is not negotiated yet holds the encoder's thread
// blocked; deactivating the sink lets it go, so stopping cannot hang.
void detach_sender(Shared& s, Shared::Sender& sender) {
  detach_bin(s, sender.capture);
  gst_pad_set_active(sender.sink.get(), FALSE);
  detach_bin(s, sender.encoder);
}

Result<void> set_gate(GstElement* encoder, bool enabled) {
  GstPtr<GstElement> gate(GST_IS_BIN(encoder) ? gst_bin_get_by_name(GST_BIN(encoder), kTrackGate) : nullptr);
  if (!gate) return fail("track has no gate");
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(gate.get()), "mute"))
    g_object_set(gate.get(), "mute", !enabled, nullptr);
  else if (g_object_class_find_property(G_OBJECT_GET_CLASS(gate.get()), "drop"))
    g_object_set(gate.get(), "drop", !enabled, nullptr);
  else
    return fail("track gate can not switch");
  return {};
}

GObjectRef<GstWebRTCRTPTransceiver> transceiver_of(const Shared::Sender& sender) {
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(sender.sink.get(), "transceiver", &raw, nullptr);
  return GObjectRef<GstWebRTCRTPTransceiver>::adopt(raw);
}

// Turns sending on the sender's transceiver on or off, keeping receiving as it is.
void set_sending(const Shared::Sender& sender, bool sending) {
  auto transceiver = transceiver_of(sender);
  if (!transceiver) return;
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  g_object_get(transceiver.get(), "direction", &direction, nullptr);
  const bool receiving = direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                         direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  direction = sending ? (receiving ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                                   : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY)
                      : (receiving ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY
                                   : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE);
  g_object_set(transceiver.get(), "direction", direction, nullptr);
}

// An idle sender of the track's kind and encoding takes the track up, as a
// browser reuses a transceiver that stopped sending: the link keeps one
// media section per sender however many calls it carries, and the remote
// side's stream simply goes on. None when no idle sender fits.
std::optional<Result<TrackSender>> reuse_idle_sender(Shared& s, const MediaTrack& track,
                                                     const std::string& msid) {
  auto it = std::find_if(s.idle_senders.begin(), s.idle_senders.end(), [&](const Shared::Sender& idle) {
    return idle.track.kind == track.kind && idle.track.encoder == track.encoder &&
           idle.track.rtpCaps == track.rtpCaps;
  });
  if (it == s.idle_senders.end()) return std::nullopt;
  if (auto enabled = set_gate(it->encoder, true); !enabled) return fail(enabled.error());
  if (auto captured = attach_capture(s, *it, track.capture); !captured) return fail(captured.error());
  Shared::Sender sender = std::move(*it);
  s.idle_senders.erase(it);
  sender.track = track;
  if (!msid.empty()) g_object_set(sender.sink.get(), "msid", msid.c_str(), nullptr);
  set_sending(sender, true);
  const std::uint64_t id = s.next_sender++;
  s.senders.emplace(id, std::move(sender));
  return TrackSender{id};
}

}  // namespace

Result<TrackSender> RtcPeerConnection::addTrack(const MediaTrack& track,
                                                const std::vector<std::string>& stream_ids) {
  if (shared_->closed) return fail("peer connection closed");
  if (auto reused = reuse_idle_sender(*shared_, track, stream_ids.empty() ? "" : stream_ids.front()))
    return *reused;
  CapsPtr caps(gst_caps_from_string(track.rtpCaps.c_str()));
  if (!caps || gst_caps_get_size(caps.get()) != 1) return fail("track caps do not parse");
  // The offer announces the SSRC from these caps, and the payloader takes it
  // from them too; left to each, they would differ and the remote side could
  // not match the stream to its transceiver.
  gst_caps_set_simple(caps.get(), "ssrc", G_TYPE_UINT, g_random_int(), nullptr);
  GstPadTemplate* sink_template =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(shared_->webrtc), "sink_%u");
  GstPtr<GstPad> sink(gst_element_request_pad(shared_->webrtc, sink_template, nullptr, caps.get()));
  if (!sink) return fail("track source does not link to the peer connection");
  auto encoder = attach_bin(*shared_, track.encoder, sink.get());
  if (!encoder) {
    gst_element_release_request_pad(shared_->webrtc, sink.get());
    return std::move(encoder).take_error();
  }
  Shared::Sender sender{nullptr, *encoder, std::move(sink), track};
  if (!stream_ids.empty()) g_object_set(sender.sink.get(), "msid", stream_ids.front().c_str(), nullptr);
  // Without codec preferences an offer made before the first buffer leaves the track out.
  if (auto transceiver = transceiver_of(sender))
    g_object_set(transceiver.get(), "codec-preferences", caps.get(), nullptr);
  count_packets(sender.sink.get(), track.kind, true, shared_->meters);
  if (GstPtr<GstElement> tap{gst_bin_get_by_name(GST_BIN(sender.encoder), kVideoFrameTap)})
    VideoFrames::tap(tap.get(), VideoSide::Local, shared_->frames);
  // The encoder runs before its capture does: a capture whose first buffer
  // met a stopped encoder would stop for good.
  gst_element_sync_state_with_parent(sender.encoder);
  if (auto captured = attach_capture(*shared_, sender, track.capture); !captured) {
    detach_sender(*shared_, sender);
    gst_element_release_request_pad(shared_->webrtc, sender.sink.get());
    return std::move(captured).take_error();
  }
  const std::uint64_t id = shared_->next_sender++;
  shared_->senders.emplace(id, std::move(sender));
  return TrackSender{id};
}

// As a browser does: the transceiver stays and only stops sending; the
// sender waits idle for the next track of its kind.
Result<void> RtcPeerConnection::removeTrack(TrackSender sender) {
  if (shared_->closed) return fail("peer connection closed");
  auto it = shared_->senders.find(sender.id);
  if (it == shared_->senders.end()) return fail("no such track sender");
  auto entry = std::move(it->second);
  shared_->senders.erase(it);
  detach_bin(*shared_, entry.capture);
  set_sending(entry, false);
  shared_->idle_senders.push_back(std::move(entry));
  return {};
}

// Only the capture changes: the sender's encoder and payloader go on, so the
// remote side sees its stream continue rather than a new one on the same
// SSRC (which it would drop as a jump in sequence numbers and timestamps).
// A new track starts enabled, as a browser's does.
Result<void> RtcPeerConnection::replaceTrack(TrackSender sender, const std::optional<MediaTrack>& track) {
  if (shared_->closed) return fail("peer connection closed");
  auto it = shared_->senders.find(sender.id);
  if (it == shared_->senders.end()) return fail("no such track sender");
  auto& entry = it->second;
  if (track && track->kind != entry.track.kind) return fail("track kind does not match the sender");
  if (track && track->encoder != entry.track.encoder) return fail("track encoding does not match the sender");
  detach_bin(*shared_, entry.capture);
  if (!track) return {};
  if (auto enabled = set_gate(entry.encoder, true); !enabled) return enabled;
  return attach_capture(*shared_, entry, track->capture);
}

Result<void> RtcPeerConnection::setTrackEnabled(TrackSender sender, bool enabled) {
  if (shared_->closed) return fail("peer connection closed");
  auto it = shared_->senders.find(sender.id);
  if (it == shared_->senders.end()) return fail("no such track sender");
  return set_gate(it->second.encoder, enabled);
}

MediaStats RtcPeerConnection::mediaStats() const {
  MediaStats stats = shared_->meters->read();
  if (shared_->closed) return stats;
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(shared_->webrtc, "current-local-description", &raw, nullptr);
  SessionDescriptionPtr local(raw);
  if (local) stats.mediaSections = gst_sdp_message_medias_len(local->sdp);
  return stats;
}

VideoFrame RtcPeerConnection::videoFrame(VideoSide side) const { return shared_->frames->latest(side); }

PeerConnectionState RtcPeerConnection::connectionState() const {
  if (shared_->closed) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState state;
  g_object_get(shared_->webrtc, "connection-state", &state, nullptr);
  return static_cast<PeerConnectionState>(state);
}

std::optional<std::uint64_t> RtcPeerConnection::maxMessageSize() const {
  if (shared_->closed) return std::nullopt;
  GstWebRTCSCTPTransport* raw = nullptr;
  g_object_get(shared_->webrtc, "sctp-transport", &raw, nullptr);
  GstPtr<GstWebRTCSCTPTransport> transport(raw);
  if (!transport) return std::nullopt;
  guint64 size = 0;
  g_object_get(transport.get(), "max-message-size", &size, nullptr);
  return size;
}

void RtcPeerConnection::close() {
  if (!shared_ || shared_->closed) return;
  auto& s = *shared_;
  s.closed = true;
  s.queue->close();
  s.events = {};
  for (auto& channel : s.channels) channel->close();
  for (gulong id : s.handlers) g_signal_handler_disconnect(s.webrtc, id);
  s.handlers.clear();
  for (gulong id : s.agent_handlers) g_signal_handler_disconnect(s.agent.get(), id);
  s.agent_handlers.clear();
  s.bus_watch.reset();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStopAfterCloseMs,
      [](gpointer keep) {
        auto& shared = *static_cast<std::shared_ptr<Shared>*>(keep);
        unblock_sctp_sends(shared->pipeline.get());
        gst_element_set_state(shared->pipeline.get(), GST_STATE_NULL);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Shared>(shared_),
      [](gpointer keep) { delete static_cast<std::shared_ptr<Shared>*>(keep); });
}

}  // namespace tessaryn::client
