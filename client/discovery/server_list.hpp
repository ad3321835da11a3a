// ServerList: the discovery servers this installation knows, kept in the
// preferences. The built-in default (or TESSARYN_DISCOVERY_URL) always comes
// first, then the servers learned from network maps and peers, and the user
// may prefer one of them. Read afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app/json.hpp"

namespace tessaryn::client {

class Logger;
class Preferences;

inline constexpr const char* kKnownServersKey = "tessaryn:known-servers";
inline constexpr const char* kPreferredServerKey = "tessaryn:preferred-server";
inline constexpr std::size_t kMaxServerListSize = 50;     // when adding, the default included
inline constexpr std::size_t kMaxKnownServersUrls = 100;  // per "known-servers" message

// The built-in default discovery server, unless TESSARYN_DISCOVERY_URL is set.
std::string default_discovery_url();

class ServerList {
 public:
  ServerList(Preferences& prefs, Logger& log);

  // The default first (normalised when it can be), then the stored known
  // servers: normalised, without invalid, local or default entries.
  std::vector<std::string> servers() const;

  // Appends the new, valid, non-local URLs up to 50 entries and stores them.
  void merge(const std::vector<std::string>& urls);
  void resetKnownServers();

  std::optional<std::string> preferredServer() const;
  void setPreferredServer(const std::string& url);
  void clearPreferredServer();

  // The `urls` of a peer's "known-servers" message: at most 100 texts, or the
  // message is ignored; the valid ones are merged.
  void receiveKnownServers(const Json& urls);

 private:
  Preferences& prefs_;
  Logger& log_;
};

}  // namespace tessaryn::client
