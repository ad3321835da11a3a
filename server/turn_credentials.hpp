// Time-limited TURN credentials in coturn's REST-API shared-secret scheme
// (coturn's use-auth-secret): the username is "<expiry as Unix time>:<user>",
// the password the base64 of HMAC-SHA1(secret, username). coturn recomputes
// it from the same secret and refuses it after the expiry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaryn::discovery {

struct TurnCredential {
  std::string username;
  std::string credential;
};

TurnCredential make_turn_credential(std::string_view secret, std::string_view user,
                                    std::int64_t expires_at_unix);

}  // namespace tessaryn::discovery
