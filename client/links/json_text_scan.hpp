// Tells whether bytes form one complete JSON text, a text cut short, or
// something that can never become JSON. The receive side uses it to join
// pieces of a split data-channel message without decoding them.
#pragma once

#include <string_view>

namespace tessaryn::client {

enum class JsonScan {
  Complete,    // exactly one JSON value, optionally surrounded by whitespace
  Incomplete,  // a prefix of a JSON text: it ended too early
  Invalid,     // fails for another reason than ending too early
};

// Strict RFC 8259 text over raw bytes, strings checked as well-formed UTF-8;
// a cut inside a multi-byte sequence counts as ending too early.
JsonScan scan_json_text(std::string_view bytes);

}  // namespace tessaryn::client
