// A non-recursive validating scanner as a byte-at-a-time state machine that
// can stop at any byte and go on with the next piece; a tight loop over string
// content (the bulk of file chunks). Rolling back a feed costs no more than
// the feed itself: only the nesting entries it popped are recorded.
#include "client/links/json_text_scan.hpp"

#include <array>

namespace tessaryn::client {
namespace {

// ASCII bytes that may stand in a string without further thought.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false as well, so they leave the fast loop and go through the UTF-8
  // checks.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonScan JsonTextScanner::feed(std::string_view bytes) {
  // Only the small Place is copied; the nesting stack is restored from low_ and popped_ instead.
  const Place before = at_;
  const std::size_t depth = stack_.size();
  low_ = depth;
  popped_.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!scan(p, p + bytes.size())) {
    at_ = before;
    // Cuts off what this feed pushed, then puts back what it popped, last popped first. Begun at
    // "{[", a feed of "]}x" pops '[' and '{', leaving low_ at 0 and popped_ as "[{"; appended in
    // reverse, that restores "{[".
    stack_.resize(low_);
    stack_.append(popped_.rbegin(), popped_.rend());
    return JsonScan::Invalid;
  }
  return judge();
}

JsonScan JsonTextScanner::judge() const {
  // A number has no closing byte, so "12" counts as complete here though the next feed may extend
  // it to "123". "1." and "-" still need a digit and do not count.
  const bool value_ends_here =
      at_.lex == Lex::None || (at_.lex == Lex::Number && (at_.num == Num::Zero || at_.num == Num::Int ||
                                                          at_.num == Num::Frac || at_.num == Num::Exp));
  return stack_.empty() && at_.want == Want::After && value_ends_here ? JsonScan::Complete
                                                                      : JsonScan::Incomplete;
}

void JsonTextScanner::pop() {
  // low_ is the lowest depth reached in this feed. Entries above it were pushed during the feed
  // and need no record; one at or below it was there before and must be saved for the rollback.
  if (stack_.size() <= low_) {
    popped_.push_back(stack_.back());
    --low_;
  }
  stack_.pop_back();
}

// Well-formed UTF-8 as in Unicode table 3-7: no overlongs, no surrogates.
bool JsonTextScanner::scan(const unsigned char* p, const unsigned char* end) {
  while (p != end) {
    const unsigned char c = *p;
    switch (at_.lex) {
      case Lex::String:
        while (p != end && kPlainStringByte[*p]) ++p;
        // The piece ended inside the string; lex stays String, so the next feed resumes in this
        // loop.
        if (p == end) return true;
        ++p;
        // c was read before the loop skipped ahead, so the byte that stopped it is fetched again.
        if (*(p - 1) == '"') {
          at_.lex = Lex::None;
          at_.want = at_.key ? Want::Colon : Want::After;
        } else if (*(p - 1) == '\\') {
          at_.lex = Lex::Escape;
        } else {
          const unsigned char lead = *(p - 1);
          // These bounds apply to the next byte only; four lead bytes narrow them. ED A0 80 would
          // encode the surrogate U+D800, but after ED hi is 9F, so A0 fails in the Utf8 case.
          at_.lo = 0x80;
          at_.hi = 0xBF;
          if (lead >= 0xC2 && lead <= 0xDF) {
            at_.left = 1;
          } else if (lead >= 0xE0 && lead <= 0xEF) {
            at_.left = 2;
            if (lead == 0xE0) at_.lo = 0xA0;
            if (lead == 0xED) at_.hi = 0x9F;
          } else if (lead >= 0xF0 && lead <= 0xF4) {
            at_.left = 3;
            if (lead == 0xF0) at_.lo = 0x90;
            if (lead == 0xF4) at_.hi = 0x8F;
          } else {
            return false;  // control character or a byte that cannot lead
          }
          at_.lex = Lex::Utf8;
        }
        continue;
      case Lex::Escape:
        ++p;
        if (c == 'u') {
          at_.lex = Lex::Hex;
          at_.left = 4;
        } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
                   c == 't') {
          at_.lex = Lex::String;
        } else {
          return false;
        }
        continue;
      case Lex::Hex:
        ++p;
        if (!is_hex(c)) return false;
        if (--at_.left == 0) at_.lex = Lex::String;
        continue;
      case Lex::Utf8:
        ++p;
        if (c < at_.lo || c > at_.hi) return false;
        // The narrowed range concerns the first continuation byte alone; the rest take the full
        // one.
        at_.lo = 0x80;
        at_.hi = 0xBF;
        if (--at_.left == 0) at_.lex = Lex::String;
        continue;
      case Lex::Literal:
        ++p;
        if (c != static_cast<unsigned char>(*at_.word)) return false;
        // word points into a string literal, so it stays valid between feeds: "tr" leaves it at
        // "ue" for the next piece.
        if (*++at_.word == '\0') {
          at_.lex = Lex::None;
          at_.want = Want::After;
        }
        continue;
      case Lex::Number: {
        bool consumed = true;
        if (!number(c, consumed)) return false;
        // An unconsumed byte is read again on the next turn with lex None. In "[1]" the ']' first
        // ends the number, then closes the array.
        if (consumed) ++p;
        continue;
      }
      case Lex::None:
        ++p;
        if (!is_ws(c) && !structural(c)) return false;
        continue;
    }
  }
  return true;
}

// One byte outside any token.
bool JsonTextScanner::structural(unsigned char c) {
  switch (at_.want) {
    case Want::ValueOrClose:
      if (c == ']') {
        // This state arises only right after '[' was pushed, so the stack is not empty. After a
        // comma the state is Value, which is why "[1,]" is refused.
        pop();
        at_.want = Want::After;
        return true;
      }
      [[fallthrough]];
    case Want::Value:
      if (c == '{' || c == '[') {
        stack_.push_back(static_cast<char>(c));
        at_.want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
      } else if (c == '"') {
        at_.lex = Lex::String;
        at_.key = false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        at_.lex = Lex::Literal;
        // The first letter is already consumed, so only the remainder is kept.
        at_.word = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
      } else if (c == '-' || is_digit(c)) {
        at_.lex = Lex::Number;
        at_.want = Want::After;  // judged complete wherever a digit may end it
        at_.num = c == '-' ? Num::Minus : c == '0' ? Num::Zero : Num::Int;
      } else {
        return false;
      }
      return true;
    case Want::KeyOrClose:
      if (c == '}') {
        pop();
        at_.want = Want::After;
        return true;
      }
      [[fallthrough]];
    case Want::Key:
      if (c != '"') return false;
      at_.lex = Lex::String;
      // Tells the closing quote to expect a colon next instead of the end of a value.
      at_.key = true;
      return true;
    case Want::Colon:
      if (c != ':') return false;
      at_.want = Want::Value;
      return true;
    case Want::After:
      if (stack_.empty()) return false;  // something after the one value
      if (c == ',') {
        // The innermost open bracket decides what may follow a comma: a key in an object, a value
        // in an array.
        at_.want = stack_.back() == '{' ? Want::Key : Want::Value;
      } else if ((c == '}' && stack_.back() == '{') || (c == ']' && stack_.back() == '[')) {
        // want stays After, since the closed container is itself a finished value of the one
        // around it.
        pop();
      } else {
        return false;
      }
      return true;
  }
  return false;
}

// One byte inside a number; a byte that ends a finished number is left for
// the structure (consumed = false).
bool JsonTextScanner::number(unsigned char c, bool& consumed) {
  const bool digit = is_digit(c);
  const bool exponent = c == 'e' || c == 'E';
  switch (at_.num) {
    case Num::Minus:
      if (!digit) return false;
      at_.num = c == '0' ? Num::Zero : Num::Int;
      return true;
    case Num::Dot:
    case Num::ESign:
      if (!digit) return false;
      // A digit is due after both '.' and an exponent's sign; with it the number may end again.
      at_.num = at_.num == Num::Dot ? Num::Frac : Num::Exp;
      return true;
    case Num::E:
      if (c == '+' || c == '-') {
        at_.num = Num::ESign;
      } else if (digit) {
        at_.num = Num::Exp;
      } else {
        return false;
      }
      return true;
    case Num::Zero:
    case Num::Int:
    case Num::Frac:
    case Num::Exp:
      // A leading zero takes no more digits. In "01" the '1' ends the number and is then refused
      // by structural, which expects a comma or a closing bracket.
      if (digit && at_.num != Num::Zero) return true;
      if (c == '.' && (at_.num == Num::Zero || at_.num == Num::Int)) {
        at_.num = Num::Dot;
        return true;
      }
      // Allowed after an integer, a zero or a fraction, but once only: in "1e5e" the second 'e'
      // ends the number and structural refuses it.
      if (exponent && at_.num != Num::Exp) {
        at_.num = Num::E;
        return true;
      }
      at_.lex = Lex::None;
      // The caller must offer this byte again, as it may be a comma, bracket or whitespace that
      // belongs to the structure.
      consumed = false;
      return true;
  }
  return false;
}

JsonScan scan_json_text(std::string_view bytes) { return JsonTextScanner().feed(bytes); }

}  // namespace tessaryn::client
