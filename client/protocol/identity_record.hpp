// IdentityRecord: the unlocked identity as the session holds it, read once
// from get_identity_info at set-up. Its JSON form keeps the identity
// commands' own snake_case keys, which views and peers already know.
#pragma once

#include <optional>
#include <string>

#include "core/app/json.hpp"

namespace tessaryn::client {

struct IdentityRecord {
  std::string publicKey;  // the local peer ID
  std::string fingerprint;
  std::optional<std::string> displayName;

  // The answer of get_identity_info; nothing when it is not such an object.
  static std::optional<IdentityRecord> fromInfo(const Json& info);
  Json toJson() const;
  // The name peers are shown: the display name, or empty.
  std::string name() const { return displayName.value_or(""); }
};

}  // namespace tessaryn::client
