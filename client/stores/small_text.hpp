// SmallText: a text kept inside the object when it fits 31 bytes (a ULID
// message ID does, with room to spare) and on the heap otherwise. Tens of
// thousands of message IDs then cost no allocation each, where a standard
// string keeps only 15 bytes in place.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn::client {

class SmallText {
 public:
  static constexpr std::size_t kInline = 31;

  SmallText() { bytes_[kInline] = 0; }
  SmallText(std::string_view text);  // NOLINT: reads like the string it replaces
  SmallText(const char* text) : SmallText(std::string_view(text)) {}
  SmallText(const std::string& text) : SmallText(std::string_view(text)) {}
  SmallText(const SmallText& other) : SmallText(other.view()) {}
  SmallText(SmallText&& other) noexcept;
  SmallText& operator=(SmallText other) noexcept;
  ~SmallText();

  std::string_view view() const;
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }        // NOLINT: callers read it as a string
  operator std::string_view() const { return view(); }  // NOLINT
  bool empty() const { return view().empty(); }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const SmallText& a, const SmallText& b) { return a.view() == b.view(); }
  friend bool operator==(const SmallText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SmallText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SmallText& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const SmallText& a, const SmallText& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const SmallText& a, std::string_view b) { return a.view() <=> b; }
  friend auto operator<=>(const SmallText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }

 private:
  static constexpr unsigned char kOnHeap = 0xff;
  bool onHeap() const { return static_cast<unsigned char>(bytes_[kInline]) == kOnHeap; }
  void becomeEmpty() { bytes_[kInline] = 0; }

  // Inline: the bytes, then their count in the last byte. On the heap: a
  // pointer and a length at the front, kOnHeap in the last byte.
  char bytes_[kInline + 1];
};

// Hashes SmallText and every other text alike, so sets of IDs are searched
// with plain strings.
struct SmallTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const SmallText& text) const { return (*this)(text.view()); }
  std::size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
};

inline void to_json(Json& out, const SmallText& text) { out = text.str(); }

}  // namespace tessaryn::client
