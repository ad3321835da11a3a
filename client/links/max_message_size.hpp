// The largest data-channel message this side accepts, written into every
// local description: without it the stack assumes 65 536 bytes and refuses
// larger sends, and a peer message may be 524 288 bytes.
#pragma once

#include <gst/sdp/sdp.h>

#include <cstdint>

namespace tessaryn::client {

inline constexpr std::uint64_t kAdvertisedMaxMessageSize = 1048576;

// Replaces any max-message-size attribute of every application section.
void advertise_max_message_size(GstSDPMessage* sdp);

}  // namespace tessaryn::client
