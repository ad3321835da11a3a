// Joining rules. A joined buffer that turns invalid means the earlier bytes
// were a text that never completed, not the start of this piece's text: they
// are delivered alone and the piece is judged on its own, so one broken text
// cannot swallow the next good one.
#include "client/links/message_reassembler.hpp"

#include "client/links/json_text_scan.hpp"

namespace tessaryn::client {

std::vector<std::string> MessageReassembler::push(std::string_view piece) {
  std::vector<std::string> out;
  if (buffer_.empty()) {
    pushAlone(piece, out);
    return out;
  }
  const std::size_t before = buffer_.size();
  buffer_.append(piece);
  switch (scan_json_text(buffer_)) {
    case JsonScan::Complete:
      flush(out);
      break;
    case JsonScan::Incomplete:
      if (buffer_.size() > kMaxTextBytes) flush(out);
      break;
    case JsonScan::Invalid:
      buffer_.resize(before);
      flush(out);
      pushAlone(piece, out);
      break;
  }
  return out;
}

void MessageReassembler::pushAlone(std::string_view piece, std::vector<std::string>& out) {
  if (!piece.empty() && piece.size() <= kMaxTextBytes && scan_json_text(piece) == JsonScan::Incomplete) {
    buffer_.assign(piece);
  } else {
    out.emplace_back(piece);
  }
}

void MessageReassembler::flush(std::vector<std::string>& out) {
  out.push_back(std::move(buffer_));
  buffer_.clear();
}

}  // namespace tessaryn::client
