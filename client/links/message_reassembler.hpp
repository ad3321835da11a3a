// MessageReassembler: GStreamer hands a large data-channel message up in
// pieces at unpredictable points, and nothing marks where a message ends.
// Every peer message is exactly one JSON text, so consecutive pieces are
// joined as raw bytes until they form one; what can never become one is
// delivered as it is and the dispatcher rejects it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/links/json_text_scan.hpp"

namespace tessaryn::client {

class MessageReassembler {
 public:
  // A buffer that grows past this many bytes without completing is delivered as it is.
  static constexpr std::size_t kMaxTextBytes = 524288;

  // Takes one received piece and returns the texts it completes, in order.
  std::vector<std::string> push(std::string_view piece);

  std::size_t pendingBytes() const { return buffer_.size(); }

 private:
  void pushAlone(std::string_view piece, std::vector<std::string>& out);
  void flush(std::vector<std::string>& out);

  std::string buffer_;
  JsonTextScanner scanner_;  // has seen exactly buffer_
};

}  // namespace tessaryn::client
