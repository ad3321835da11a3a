// HMAC-SHA1 through GLib (libsodium has no SHA-1); see turn_credentials.hpp.
#include "server/turn_credentials.hpp"

#include <glib.h>

namespace tessaryn::discovery {

// Builds the username first, because the HMAC is computed over it with the secret as key. Expiry
// 1700000000 and user "ann" give "1700000000:ann"; the 20-byte digest becomes 28 base64
// characters.
TurnCredential make_turn_credential(std::string_view secret, std::string_view user,
                                    std::int64_t expires_at_unix) {
  TurnCredential result;
  result.username = std::to_string(expires_at_unix) + ":" + std::string(user);
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(result.username.data()),
                static_cast<gssize>(result.username.size()));
  guint8 digest[20];
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  gchar* encoded = g_base64_encode(digest, length);
  // Copies the text, so GLib's buffer can be freed next.
  result.credential = encoded;
  g_free(encoded);
  return result;
}

}  // namespace tessaryn::discovery
