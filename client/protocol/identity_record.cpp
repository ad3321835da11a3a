// Reading and writing the identity record's JSON form.
#include "client/protocol/identity_record.hpp"

namespace tessaryn::client {

// Converts the identity between its JSON object and the record. Only public_key is required: a
// missing, empty or non-text one yields no record, while a fingerprint or display name that is not
// text is left at its default.
std::optional<IdentityRecord> IdentityRecord::fromInfo(const Json& info) {
  if (!info.is_object()) return std::nullopt;
  auto key = info.find("public_key");
  if (key == info.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    return std::nullopt;
  IdentityRecord record;
  record.publicKey = key->get<std::string>();
  if (auto fp = info.find("fingerprint"); fp != info.end() && fp->is_string())
    record.fingerprint = fp->get<std::string>();
  if (auto name = info.find("display_name"); name != info.end() && name->is_string()) {
    record.displayName = name->get<std::string>();
  }
  return record;
}

Json IdentityRecord::toJson() const {
  Json out = Json::object();
  out["public_key"] = publicKey;
  out["fingerprint"] = fingerprint;
  // An absent name is written as null, which fromInfo reads back as absent.
  out["display_name"] = displayName ? Json(*displayName) : Json(nullptr);
  return out;
}

}  // namespace tessaryn::client
