// Tells whether bytes form one complete JSON text, a text cut short, or
// something that can never become JSON. The receive side uses it to join
// pieces of a split data-channel message without decoding them; the scanner
// keeps its place between pieces so each byte is looked at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaryn::client {

enum class JsonScan {
  Complete,    // exactly one JSON value, optionally surrounded by whitespace
  Incomplete,  // a prefix of a JSON text: it ended too early
  Invalid,     // fails for another reason than ending too early
};

// Strict RFC 8259 text over raw bytes, strings checked as well-formed UTF-8;
// a cut inside a multi-byte sequence counts as ending too early.
class JsonTextScanner {
 public:
  // Scans `bytes` as the continuation of everything fed so far and judges the
  // whole. On Invalid the scanner is left exactly as it was before the call,
  // so the caller may feed something else instead.
  JsonScan feed(std::string_view bytes);
  void reset() { *this = JsonTextScanner(); }

 private:
  enum class Want : std::uint8_t { Value, ValueOrClose, Key, KeyOrClose, Colon, After };
  enum class Lex : std::uint8_t { None, String, Escape, Hex, Utf8, Literal, Number };
  enum class Num : std::uint8_t { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

  // Where the scanner stands inside one token; small enough to copy per piece.
  struct Place {
    Want want = Want::Value;
    Lex lex = Lex::None;
    Num num = Num::Int;
    bool key = false;         // the string being scanned is an object key
    std::uint8_t left = 0;    // hex digits or UTF-8 continuation bytes still due
    unsigned char lo = 0x80;  // bounds of the next UTF-8 continuation byte
    unsigned char hi = 0xBF;
    const char* word = nullptr;  // rest of a literal still due
  };

  bool scan(const unsigned char* p, const unsigned char* end);
  bool structural(unsigned char c);
  bool number(unsigned char c, bool& consumed);
  void pop();
  JsonScan judge() const;

  Place at_;
  std::string stack_;  // open '{' and '['
  // Undo record of one feed: entries popped from below the depth the feed began at.
  std::size_t low_ = 0;
  std::string popped_;
};

// Judges `bytes` alone.
JsonScan scan_json_text(std::string_view bytes);

}  // namespace tessaryn::client
