// Sealing and opening of contact data; see contact_cipher.hpp.
#include "core/crypto/contact_cipher.hpp"

#include "core/crypto/envelope_keys.hpp"
#include "core/crypto/sealed_box.hpp"
#include "core/crypto/utf8.hpp"

namespace tessaryn::crypto {

Result<std::vector<uint8_t>> seal_contact_data(const Identity& identity, std::string_view text) {
  // The key is derived for this call and wiped when the temporary is destroyed, after seal
  // returns.
  return seal(contact_data_key(identity), bytes_of(text));
}

Result<std::string> open_contact_data(const Identity& identity, std::span<const uint8_t> sealed) {
  auto opened = open(contact_data_key(identity), sealed);
  if (!opened) return std::move(opened).take_error();
  // Validates the decrypted bytes as text; they stay in `opened`, whose destructor wipes them on
  // both return paths.
  auto text = utf8_text(opened->view());
  if (!text) return prefixed("invalid UTF-8 in decrypted contact data: ", text);
  return text;
}

}  // namespace tessaryn::crypto
