// SDP munging through GStreamer's SDP parser, so attribute order and line
// endings stay as the stack wrote them.
#include "client/links/max_message_size.hpp"

#include <string>
#include <string_view>

#include "client/links/gst_ptr.hpp"

namespace tessaryn::client {

void advertise_max_message_size(GstSDPMessage* sdp) {
  const std::string value = std::to_string(kAdvertisedMaxMessageSize);
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (std::string_view(gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "") !=
        "application")
      continue;
    for (gint j = static_cast<gint>(gst_sdp_media_attributes_len(media)) - 1; j >= 0; --j) {
      const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, static_cast<guint>(j));
      if (std::string_view(attr->key ? attr->key : "") == "max-message-size")
        gst_sdp_media_remove_attribute(media, static_cast<guint>(j));
    }
    gst_sdp_media_add_attribute(media, "max-message-size", value.c_str());
  }
}

}  // namespace tessaryn::client
