// SharedText: an immutable text held once per distinct value. Message
// records repeat the same peer IDs, names and types thousands of times; each
// record holds an 8-byte handle to one shared, reference-counted copy.
// Handles are made and dropped on any thread (records are built on the
// database lane and live on the event thread), so the table of values is
// locked and the counts are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn::client {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text);  // NOLINT: reads like the string it replaces
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  SharedText& operator=(SharedText other) noexcept {
    std::swap(entry_, other.entry_);
    return *this;
  }
  ~SharedText();

  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT: callers read it as a string
  std::string_view view() const { return str(); }
  bool empty() const { return entry_ == nullptr; }
  std::size_t size() const { return str().size(); }

  // One entry per value: equal texts share it.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.entry_ == b.entry_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

  // How many distinct values are held (for tests).
  static std::size_t distinctValuesForTesting();

 private:
  struct Entry;
  Entry* entry_ = nullptr;
};

inline void to_json(Json& out, const SharedText& text) { out = text.str(); }

}  // namespace tessaryn::client
