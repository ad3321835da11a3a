// The server list over the preferences; see server_list.hpp.
#include "client/discovery/server_list.hpp"

#include <algorithm>
#include <cstdlib>

#include "client/discovery/server_url.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn::client {
namespace {

constexpr const char* kBuiltInDiscoveryUrl = "wss://discovery.tessaryn.net";

bool contains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

}  // namespace

std::string default_discovery_url() {
  const char* configured = std::getenv("TESSARYN_DISCOVERY_URL");
  return configured && *configured ? configured : kBuiltInDiscoveryUrl;
}

ServerList::ServerList(Preferences& prefs, Logger& log) : prefs_(prefs), log_(log) {}

std::vector<std::string> ServerList::servers() const {
  const std::string fallback = default_discovery_url();
  const std::string first = normalise_server_url(fallback).value_or(fallback);
  std::vector<std::string> list{first};
  auto stored = prefs_.get(kKnownServersKey);
  if (!stored) return list;
  auto known = parse_bounded_json(*stored);
  if (!known || !known->is_array()) return list;
  for (const auto& entry : *known) {
    if (!entry.is_string()) continue;
    auto url = normalise_server_url(entry.get_ref<const std::string&>());
    if (url && *url != first && !is_local_server_url(*url)) list.push_back(*url);
  }
  return list;
}

void ServerList::merge(const std::vector<std::string>& urls) {
  auto list = servers();
  bool added = false;
  for (const auto& candidate : urls) {
    if (list.size() >= kMaxServerListSize) break;
    auto url = normalise_server_url(candidate);
    if (!url || is_local_server_url(*url) || contains(list, *url)) continue;
    list.push_back(*url);
    added = true;
  }
  if (!added) return;
  const Json known(std::vector<std::string>(list.begin() + 1, list.end()));
  (void)prefs_.set(kKnownServersKey, dump_json(known));
  log_.discovery.info("known servers: " + std::to_string(list.size()) + " total");
}

void ServerList::resetKnownServers() { (void)prefs_.remove(kKnownServersKey); }

std::optional<std::string> ServerList::preferredServer() const { return prefs_.get(kPreferredServerKey); }

void ServerList::setPreferredServer(const std::string& url) {
  auto normalised = normalise_server_url(url);
  if (!normalised) {
    log_.discovery.warn("invalid preferred server url");
    return;
  }
  (void)prefs_.set(kPreferredServerKey, *normalised);
}

void ServerList::clearPreferredServer() { (void)prefs_.remove(kPreferredServerKey); }

void ServerList::receiveKnownServers(const Json& urls) {
  if (!urls.is_array() || urls.size() > kMaxKnownServersUrls) return;
  std::vector<std::string> valid;
  for (const auto& url : urls) {
    if (!url.is_string()) return;  // the list must hold texts only
    if (is_valid_server_url(url.get_ref<const std::string&>())) valid.push_back(url.get<std::string>());
  }
  if (!valid.empty()) merge(valid);
}

}  // namespace tessaryn::client
