// The state an RtcDataChannel shares with the GStreamer threads that feed it.
// Private to the link layer: RtcPeerConnection builds channels through
// adopt_data_channel when it creates one or the remote side announces one.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "client/links/gst_ptr.hpp"
#include "client/links/main_context_queue.hpp"
#include "client/links/message_reassembler.hpp"
#include "client/links/rtc_data_channel.hpp"
#include "client/links/send_low_water_mark.hpp"

namespace tessaryn::client {

struct RtcDataChannel::Shared {
  GObjectRef<GstWebRTCDataChannel> channel;
  std::shared_ptr<MainContextQueue> queue;
  std::vector<gulong> handlers;

  // Streaming threads only.
  std::mutex rx_mutex;
  MessageReassembler reassembler;

  // Main context only.
  Events events;
  bool open_reported = false;
  bool closed = false;
  std::unique_ptr<SendLowWaterMark> low_water;
  std::uint64_t low_threshold = 0;  // what the stack was last told
  GSourcePtr drain_poll;
};

// The state for a channel, not yet listening.
std::shared_ptr<RtcDataChannel::Shared> make_data_channel_state(GstWebRTCDataChannel* channel,
                                                                std::shared_ptr<MainContextQueue> queue);
// Connects the channel's signals; events follow everything already posted.
void listen_to_data_channel(const std::shared_ptr<RtcDataChannel::Shared>& shared);
// Reports "open" unless it was reported already: a channel announced by the
// remote side may have opened before anyone listened.
void report_open_if_open(RtcDataChannel::Shared& shared);

}  // namespace tessaryn::client
