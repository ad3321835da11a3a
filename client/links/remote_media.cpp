// The decoding chains and meters; see remote_media.hpp. A probe holds the
// meters strongly: a chain may outlive its connection by a few buffers.
#include "client/links/remote_media.hpp"

#include <cmath>
#include <mutex>
#include <string_view>

namespace tessaryn::client {
namespace {

// chain_for writes this name into the chain text and play_remote_stream looks the element up by it
// to place the level or frame probe, so both must go through this constant.
constexpr const char* kMeterName = "remote-meter";
// Floor of the reported level: pure silence has an RMS of 0, whose logarithm would be minus
// infinity.
constexpr double kSilenceDb = -100.0;

// Function-local statics are built on first use and thread-safely, so the outputs can be set or
// read before other globals are ready.
std::mutex& outputs_mutex() {
  static std::mutex mutex;
  return mutex;
}

MediaOutputs& outputs() {
  static MediaOutputs value;
  return value;
}

using MetersBox = std::shared_ptr<MediaMeters>;

// The heap pair belongs to the probe: GStreamer runs the destroy callback when the probe goes, and
// that gives back its share of the meters.
void add_probe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback, const MetersBox& meters,
               gpointer extra_kind) {
  auto* box = new std::pair<MetersBox, gpointer>(meters, extra_kind);
  gst_pad_add_probe(pad, type, callback, box,
                    [](gpointer p) { delete static_cast<std::pair<MetersBox, gpointer>*>(p); });
}

// Kind and direction packed into the probe's user data.
enum Counter : std::uintptr_t { AudioSent, AudioReceived, VideoSent, VideoReceived };

// Payloaders push the packets of one video frame as a list.
GstPadProbeReturn on_packet(GstPad*, GstPadProbeInfo* info, gpointer raw) {
  // The second half of the pair is a Counter value cast to a pointer, so it must never be
  // dereferenced.
  auto& [meters, which] = *static_cast<std::pair<MetersBox, gpointer>*>(raw);
  GstBufferList* list = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                            ? GST_PAD_PROBE_INFO_BUFFER_LIST(info)
                            : nullptr;
  // A lone buffer is one packet; a list of five adds five, though the probe runs only once for it.
  const std::uint64_t packets = list ? gst_buffer_list_length(list) : 1;
  switch (static_cast<Counter>(reinterpret_cast<std::uintptr_t>(which))) {
    case AudioSent:
      meters->audioSent += packets;
      break;
    case AudioReceived:
      meters->audioReceived += packets;
      break;
    case VideoSent:
      meters->videoSent += packets;
      break;
    case VideoReceived:
      meters->videoReceived += packets;
      break;
  }
  return GST_PAD_PROBE_OK;
}

// Decoded audio is S16 (the chain's caps say so): its RMS in dBFS.
GstPadProbeReturn on_audio(GstPad*, GstPadProbeInfo* info, gpointer raw) {
  auto& meters = static_cast<std::pair<MetersBox, gpointer>*>(raw)->first;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const auto* samples = reinterpret_cast<const gint16*>(map.data);
  // Whole samples only: an odd trailing byte is left out by the division.
  const gsize count = map.size / sizeof(gint16);
  double sum = 0;
  // The cast makes both the product and the sum double; squares reach 2^30, so a 32-bit integer
  // sum would overflow within a few loud samples.
  for (gsize i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  gst_buffer_unmap(buffer, &map);
  // An empty buffer keeps the previous level and avoids a division by zero.
  if (count == 0) return GST_PAD_PROBE_OK;
  // 32768 is full scale for S16, so samples steady at 16384 give 0.5, which the next line turns
  // into about -6 dB.
  const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
  meters->audioLevel = rms > 0 ? std::max(kSilenceDb, 20.0 * std::log10(rms)) : kSilenceDb;
  // Set after the level, so a reader that sees the flag finds a measured value and not the initial
  // 0, which would mean full scale.
  meters->hasAudioLevel = true;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_frame(GstPad*, GstPadProbeInfo*, gpointer raw) {
  // The probe sits behind the decoder, so this counts decoded pictures, not packets.
  ++static_cast<std::pair<MetersBox, gpointer>*>(raw)->first->videoFrames;
  return GST_PAD_PROBE_OK;
}

// Takes the codec from the pad's negotiated caps, or from the caps it could offer when none are
// set yet. Only the first structure is looked at; no caps or no encoding name gives an empty
// string, which chain_for answers with a plain sink.
std::string encoding_of(GstPad* pad) {
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  if (!caps || gst_caps_get_size(caps.get()) == 0) return {};
  const char* name = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
  return name ? name : "";
}

std::string chain_for(std::string_view encoding) {
  // A copy taken once: a later setMediaOutputs reaches only the streams that start after it.
  const MediaOutputs out = mediaOutputs();
  if (encoding == "OPUS")
    return "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
           "capsfilter name=" +
           std::string(kMeterName) + " caps=audio/x-raw,format=S16LE ! " + out.audio;
  // The pictures for the page leave on a branch of their own that drops
  // whatever JPEG encoding cannot keep up with.
  if (encoding == "VP8")
    return "queue ! rtpvp8depay ! vp8dec ! videoconvert ! identity name=" + std::string(kMeterName) +
           " ! tee name=decoded ! queue ! " + out.video +
           " decoded. ! queue leaky=downstream max-size-buffers=1 ! jpegenc name=" + kVideoFrameTap +
           " ! fakesink sync=false async=false";
  // An unknown codec still gets a sink, because a pad left unlinked would stop its stream with an
  // error.
  return "fakesink sync=false async=false";
}

}  // namespace

void setMediaOutputs(MediaOutputs value) {
  std::lock_guard lock(outputs_mutex());
  outputs() = std::move(value);
}

MediaOutputs mediaOutputs() {
  // The copy to return is made before the lock is released, so a caller never sees a half-written
  // value.
  std::lock_guard lock(outputs_mutex());
  return outputs();
}

MediaStats MediaMeters::read() const {
  // Each counter is read on its own, so the numbers may be a few packets apart. The level stays
  // empty until a first audio buffer has been measured.
  MediaStats stats{audioSent, audioReceived, videoSent, videoReceived, videoFrames, std::nullopt};
  if (hasAudioLevel) stats.remoteAudioLevel = audioLevel.load();
  return stats;
}

void count_packets(GstPad* pad, const std::string& kind, bool sent,
                   const std::shared_ptr<MediaMeters>& meters) {
  // Anything but "video" is counted as audio.
  const Counter which =
      kind == "video" ? (sent ? VideoSent : VideoReceived) : (sent ? AudioSent : AudioReceived);
  add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            on_packet, meters, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(which)));
}

void play_remote_stream(GstBin* pipeline, GstPad* pad, const std::string& kind,
                        const std::shared_ptr<MediaMeters>& meters,
                        const std::shared_ptr<VideoFrames>& frames) {
  // Counted on the incoming pad, ahead of the chain, so packets of a codec that is then dropped
  // are counted too.
  count_packets(pad, kind, false, meters);
  GError* raw_error = nullptr;
  // TRUE exposes the chain's unlinked sink pad as the bin's own "sink", which is looked up below
  // for linking.
  GstElement* chain = gst_parse_bin_from_description(chain_for(encoding_of(pad)).c_str(), TRUE, &raw_error);
  GErrorPtr error(raw_error);
  // A chain that does not build, for instance because a decoder plugin is not installed, is
  // replaced by a bare sink. That is no bin, so the probe and tap steps are skipped.
  if (!chain) chain = gst_element_factory_make("fakesink", nullptr);
  if (!chain) return;
  // The pipeline takes ownership here; chain is only borrowed from now on.
  gst_bin_add(pipeline, chain);
  if (GstBin* bin = GST_IS_BIN(chain) ? GST_BIN(chain) : nullptr) {
    if (GstPtr<GstElement> meter{gst_bin_get_by_name(bin, kMeterName)}) {
      GstPtr<GstPad> src(gst_element_get_static_pad(meter.get(), "src"));
      if (src)
        add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, kind == "audio" ? on_audio : on_frame, meters,
                  nullptr);
    }
    // Only the VP8 chain has an element of this name.
    if (GstPtr<GstElement> tap{gst_bin_get_by_name(bin, kVideoFrameTap)})
      VideoFrames::tap(tap.get(), VideoSide::Remote, frames);
  }
  GstPtr<GstPad> sink(gst_element_get_static_pad(chain, "sink"));
  if (sink) gst_pad_link(pad, sink.get());
  // An element added to a running pipeline does not start by itself; without this the linked chain
  // would refuse its buffers.
  gst_element_sync_state_with_parent(chain);
}

}  // namespace tessaryn::client
