// Fixed-size byte types of the cryptography layer. Public values are plain
// arrays; secrets live in Secret<N>, which overwrites its bytes with
// sodium_memzero whenever it is dropped, replaced or moved from.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessaryn::crypto {

template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

using PublicKey32 = ByteArray<32>;
using Nonce12 = ByteArray<12>;
using Salt16 = ByteArray<16>;
using Digest32 = ByteArray<32>;
using Digest64 = ByteArray<64>;
using Signature64 = ByteArray<64>;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The UTF-8 bytes of a text, for hashing or sealing it.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  Secret& operator=(const Secret& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    bytes_ = other.bytes_;
    if (this != &other) other.wipe();
    return *this;
  }
  ~Secret() { wipe(); }

  // Takes over the first N bytes of a buffer the caller wipes afterwards.
  static Secret copy_of(std::span<const std::uint8_t, N> bytes) {
    Secret s;
    std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
    return s;
  }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }

  bool operator==(const Secret& other) const { return sodium_memcmp(data(), other.data(), N) == 0; }

 private:
  void wipe() { sodium_memzero(bytes_.data(), N); }
  ByteArray<N> bytes_;
};

using Key32 = Secret<32>;
using Seed32 = Secret<32>;
using SigningKey64 = Secret<64>;  // libsodium's seed || public key form

// A secret of run-time length (decrypted key material before its size is known).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  ByteView view() const { return bytes_; }

 private:
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  }
  Bytes bytes_;
};

}  // namespace tessaryn::crypto
