// Joining rules. A joined buffer that turns invalid means either a whole
// text arrived between the pieces of another (it is delivered and the buffer
// waits on), or the earlier bytes were a text that never completed: they are
// delivered alone and the piece is judged on its own, so one broken text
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
      // The stack can hand a small text over between the pieces of a large
      // one: it is whole on its own, and the large one goes on after it.
      if (scan_json_text(piece) == JsonScan::Complete) {
        out.emplace_back(piece);
        break;
      }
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
