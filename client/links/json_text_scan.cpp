// A non-recursive validating scanner: one pass, no allocation besides the
// nesting stack, a tight loop over string content (the bulk of file chunks).
#include "client/links/json_text_scan.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace tessaryn::client {
namespace {

enum class Step { Ok, End, Bad };

// ASCII bytes that may stand in a string without further thought.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}

  JsonScan run() {
    enum class Want { Value, Key, After } want = Want::Value;
    for (;;) {
      skipWs();
      if (want == Want::After && stack_.empty()) return p_ == end_ ? JsonScan::Complete : JsonScan::Invalid;
      if (p_ == end_) return JsonScan::Incomplete;
      const unsigned char c = *p_;
      Step step = Step::Ok;
      switch (want) {
        case Want::Value:
          if (c == '{' || c == '[') {
            ++p_;
            skipWs();
            if (p_ == end_) return JsonScan::Incomplete;
            if (*p_ == (c == '{' ? '}' : ']')) {
              ++p_;
              want = Want::After;
            } else {
              stack_.push_back(static_cast<char>(c));
              want = c == '{' ? Want::Key : Want::Value;
            }
            continue;
          }
          step = scalar();
          want = Want::After;
          break;
        case Want::Key:
          if (c != '"') return JsonScan::Invalid;
          step = string();
          if (step == Step::Ok) {
            skipWs();
            if (p_ == end_) return JsonScan::Incomplete;
            if (*p_ != ':') return JsonScan::Invalid;
            ++p_;
            want = Want::Value;
          }
          break;
        case Want::After:
          if (c == ',') {
            ++p_;
            want = stack_.back() == '{' ? Want::Key : Want::Value;
          } else if ((c == '}' && stack_.back() == '{') || (c == ']' && stack_.back() == '[')) {
            ++p_;
            stack_.pop_back();
          } else {
            return JsonScan::Invalid;
          }
          break;
      }
      if (step == Step::End) return JsonScan::Incomplete;
      if (step == Step::Bad) return JsonScan::Invalid;
    }
  }

 private:
  void skipWs() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  Step scalar() {
    switch (*p_) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  Step literal(std::string_view word) {
    for (char w : word) {
      if (p_ == end_) return Step::End;
      if (*p_ != static_cast<unsigned char>(w)) return Step::Bad;
      ++p_;
    }
    return Step::Ok;
  }

  Step digits() {
    if (p_ == end_) return Step::End;
    if (!is_digit(*p_)) return Step::Bad;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return Step::Ok;
  }

  // A number that reaches the end after a digit is taken as complete; the
  // caller then sees the end of input where the value may continue.
  Step number() {
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_) return Step::End;
    }
    if (*p_ == '0') {
      ++p_;
    } else if (Step s = digits(); s != Step::Ok) {
      return s;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (Step s = digits(); s != Step::Ok) return s;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (Step s = digits(); s != Step::Ok) return s;
    }
    return Step::Ok;
  }

  Step string() {
    ++p_;  // opening quote
    for (;;) {
      while (p_ != end_ && kPlainStringByte[*p_]) ++p_;
      if (p_ == end_) return Step::End;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return Step::Ok;
      }
      if (c == '\\') {
        if (Step s = escape(); s != Step::Ok) return s;
      } else if (c < 0x20) {
        return Step::Bad;
      } else if (Step s = utf8Sequence(); s != Step::Ok) {
        return s;
      }
    }
  }

  Step escape() {
    ++p_;
    if (p_ == end_) return Step::End;
    const unsigned char c = *p_++;
    if (c == 'u') {
      for (int i = 0; i < 4; ++i) {
        if (p_ == end_) return Step::End;
        if (!is_hex(*p_++)) return Step::Bad;
      }
      return Step::Ok;
    }
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return Step::Ok;
      default: return Step::Bad;
    }
  }

  // Well-formed UTF-8 as in Unicode table 3-7: no overlongs, no surrogates.
  Step utf8Sequence() {
    const unsigned char lead = *p_;
    int more;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return Step::Bad;
    }
    ++p_;
    for (int i = 0; i < more; ++i) {
      if (p_ == end_) return Step::End;
      const unsigned char c = *p_;
      if (c < (i == 0 ? lo : 0x80) || c > (i == 0 ? hi : 0xBF)) return Step::Bad;
      ++p_;
    }
    return Step::Ok;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::vector<char> stack_;
};

}  // namespace

JsonScan scan_json_text(std::string_view bytes) { return Scanner(bytes).run(); }

}  // namespace tessaryn::client
