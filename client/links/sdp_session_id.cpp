// Reading the origin's session ID; see sdp_session_id.hpp.
#include "client/links/sdp_session_id.hpp"

namespace tessaryn::client {

// "o=<username> <sess-id> <sess-version> <nettype> <addrtype> <address>"
std::string sdp_session_id(std::string_view sdp) {
  for (std::size_t at = 0; at < sdp.size();) {
    std::size_t end = sdp.find('\n', at);
    // An unterminated last line runs to the end of the text; the step past it then ends the loop.
    if (end == std::string_view::npos) end = sdp.size();
    const std::string_view line = sdp.substr(at, end - at);
    if (line.starts_with("o=")) {
      const std::size_t start = line.find(' ');
      if (start == std::string_view::npos) return {};
      const std::size_t stop = line.find(' ', start + 1);
      // For "o=- 42 2", start is 3 and stop is 6, so two characters, "42", are taken; without a
      // second space, the rest of the line is.
      return std::string(
          line.substr(start + 1, stop == std::string_view::npos ? std::string_view::npos : stop - start - 1));
    }
    at = end + 1;
  }
  return {};
}

}  // namespace tessaryn::client
