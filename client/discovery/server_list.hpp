// ServerList: the discovery servers this installation knows, kept in the
// preferences. The built-in default (or TESSARYN_DISCOVERY_URL) always comes
// first, then the servers the user added, then those learned from network
// maps and peers; the user may prefer one of them. A discovery server can sit
// in the middle of the links it introduces, so which servers are used stays
// the user's choice: what the network teaches is held apart from what the
// user added and never replaces or drops it. Read afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Logger;
class Preferences;

inline constexpr const char* kKnownServersKey = "tessaryn:known-servers";  // learned
inline constexpr const char* kUserServersKey = "tessaryn:user-servers";    // added by the user
inline constexpr const char* kPreferredServerKey = "tessaryn:preferred-server";
inline constexpr std::size_t kMaxServerListSize = 50;       // learned ones join while the list is shorter
inline constexpr std::size_t kMaxUserServers = 20;          // added by the user
inline constexpr std::size_t kMaxKnownServersUrls = 100;    // per "known-servers" message, or it is ignored
inline constexpr std::size_t kKnownServersConsidered = 10;  // of those, the first ones looked at

// The built-in default discovery server, unless TESSARYN_DISCOVERY_URL is set.
std::string default_discovery_url();

// Whether a network map or a peer may add `url`: wss:// to a host that is
// neither loopback nor private. Plain ws:// lets anyone on the path read and
// change the introductions, and a local host points into the user's own
// network; only the user picks those.
bool is_learnable_server_url(std::string_view url);

class ServerList {
 public:
  ServerList(Preferences& prefs, Logger& log);

  // The default first (normalised when it can be), then the servers the user
  // added, then the learned ones still learnable; each normalised, once.
  std::vector<std::string> servers() const;
  std::vector<std::string> userServers() const;

  // The user's own choice: any valid ws:// or wss:// URL, kept until the user
  // removes it. Errors name what is wrong with the text.
  Result<void> addUserServer(std::string_view url);
  Result<void> removeUserServer(std::string_view url);

  // Learned from a network map: appends the new learnable URLs while the list
  // holds fewer than 50 entries and stores them apart from the user's.
  void merge(const std::vector<std::string>& urls);
  // Forgets the learned servers; the user's stay.
  void resetKnownServers();

  std::optional<std::string> preferredServer() const;
  void setPreferredServer(const std::string& url);
  void clearPreferredServer();

  // The `urls` of a contact's "known-servers" message: at most 100 texts, or
  // the message is ignored; the first 10 are considered and merged as above.
  void receiveKnownServers(const Json& urls);

 private:
  std::vector<std::string> learnedServers() const;
  Result<void> store(const char* key, const std::vector<std::string>& urls);

  Preferences& prefs_;
  Logger& log_;
};

}  // namespace tessaryn::client
