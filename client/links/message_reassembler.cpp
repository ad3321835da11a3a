// Joining rules. A joined buffer that turns invalid means either a whole
// text arrived between the pieces of another (it is delivered and the buffer
// waits on), or the earlier bytes were a text that never completed: they are
// delivered alone and the piece is judged on its own, so one broken text
// cannot swallow the next good one. The scanner goes on where the last piece
// left off, so a text that trickles in byte by byte costs linear time.
#include "client/links/message_reassembler.hpp"

namespace tessaryn::client {

std::vector<std::string> MessageReassembler::push(std::string_view piece) {
  std::vector<std::string> out;
  if (buffer_.empty()) {
    pushAlone(piece, out);
    return out;
  }
  switch (scanner_.feed(piece)) {
    case JsonScan::Complete:
      buffer_.append(piece);
      flush(out);
      break;
    case JsonScan::Incomplete:
      buffer_.append(piece);
      if (buffer_.size() > kMaxTextBytes) flush(out);
      break;
    case JsonScan::Invalid:
      // The scanner is back where it was before this piece.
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
  if (!piece.empty() && piece.size() <= kMaxTextBytes) {
    if (scanner_.feed(piece) == JsonScan::Incomplete) {
      buffer_.assign(piece);
      return;
    }
    scanner_.reset();
  }
  out.emplace_back(piece);
}

void MessageReassembler::flush(std::vector<std::string>& out) {
  out.push_back(std::move(buffer_));
  buffer_.clear();
  scanner_.reset();
}

}  // namespace tessaryn::client
