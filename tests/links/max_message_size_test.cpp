// Every local description must advertise our message size in its data
// section, replacing whatever the stack wrote, and leave media alone.
#include "client/links/max_message_size.hpp"

#include <gtest/gtest.h>

#include <string>

#include "client/links/gst_ptr.hpp"

namespace tessaryn::client {
namespace {

std::string munged(const std::string& text) {
  GstSDPMessage* raw = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &raw);
  SdpMessagePtr sdp(raw);
  advertise_max_message_size(sdp.get());
  GCharPtr out(gst_sdp_message_as_text(sdp.get()));
  return out.get();
}

const std::string kHead = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
const std::string kAudio =
    "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=rtpmap:96 OPUS/48000/2\r\n";
const std::string kData =
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
    "a=sctp-port:5000\r\n";

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(MaxMessageSize, AddedToADataSectionWithoutOne) {
  const std::string out = munged(kHead + kAudio + kData);
  EXPECT_EQ(count(out, "a=max-message-size:1048576\r\n"), 1u);
  EXPECT_GT(out.find("a=max-message-size"), out.find("m=application"));
}

TEST(MaxMessageSize, ReplacesTheStacksOwnValue) {
  const std::string out = munged(kHead + kData + "a=max-message-size:65536\r\n");
  EXPECT_EQ(count(out, "a=max-message-size"), 1u);
  EXPECT_EQ(count(out, "a=max-message-size:1048576"), 1u);
}

TEST(MaxMessageSize, MediaOnlyDescriptionIsUnchanged) {
  EXPECT_EQ(count(munged(kHead + kAudio), "max-message-size"), 0u);
}

}  // namespace
}  // namespace tessaryn::client
