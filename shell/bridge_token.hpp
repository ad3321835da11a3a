// The secret of one launch of the UI bridge: 256 random bits as lower-case
// hexadecimal. Only a page that was handed it may speak to the engine.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn {

class BridgeToken {
 public:
  static BridgeToken generate();

  const std::string& hex() const { return hex_; }
  // Compares in constant time, so the token cannot be guessed byte by byte.
  bool matches(std::string_view candidate) const;

 private:
  explicit BridgeToken(std::string hex) : hex_(std::move(hex)) {}
  std::string hex_;
};

}  // namespace tessaryn
