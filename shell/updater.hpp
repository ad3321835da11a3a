// The updater facility: one check fetches the release manifest
// "/releases/latest.json" of the update endpoint and its minisign signature
// (the same address with ".minisig"), verifies it against the trusted public
// key and offers the release when its version is newer than this build's.
// Endpoint and key are preferences, and there is no built-in default for
// either: without them every check fails. The page may set the endpoint; the
// key stays with the engine, so a page cannot make another signer trusted.
#pragma once

#include <optional>
#include <string>

#include "client/runtime/task.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

inline constexpr const char* kUpdateEndpointKey = "tessaryn:update-endpoint";
inline constexpr const char* kUpdatePublicKeyKey = "tessaryn:update-public-key";

// A release as the signed manifest offers it: {"version", "notes", "pub_date"}.
struct Update {
  std::string version;
  std::string notes;
  std::string pubDate;

  Json toJson() const { return Json{{"version", version}, {"notes", notes}, {"pubDate", pubDate}}; }
};

// Whether dotted version `candidate` ("1.2.3", a leading "v" allowed) is newer
// than `current`; an error when `candidate` is no such version.
Result<bool> version_is_newer(const std::string& candidate, const std::string& current);

// The newer release, nothing when this build is the latest, or why the check failed.
client::Task<Result<std::optional<Update>>> check_for_update();

}  // namespace tessaryn
