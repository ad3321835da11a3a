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

// Compares exact text, so both the list and url must already be normalised for two spellings of
// one server to match.
bool contains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

std::string first_server() {
  const std::string fallback = default_discovery_url();
  // A default that can't be normalised is used as written, so servers() always has a first entry.
  return normalise_server_url(fallback).value_or(fallback);
}

// The URLs stored under `key` that `keep` accepts, normalised, in order;
// anything unreadable reads as none.
template <class Keep>
std::vector<std::string> stored_urls(const Preferences& prefs, const char* key, Keep keep) {
  std::vector<std::string> urls;
  auto stored = prefs.get(key);
  if (!stored) return urls;
  auto parsed = parse_bounded_json(*stored);
  if (!parsed || !parsed->is_array()) return urls;
  for (const auto& entry : *parsed) {
    if (!entry.is_string()) continue;
    auto url = normalise_server_url(entry.get_ref<const std::string&>());
    if (url && keep(*url) && !contains(urls, *url)) urls.push_back(*url);
  }
  return urls;
}

// The user's text as a server URL, or what is wrong with it.
Result<std::string> user_server_url(std::string_view url) {
  // The checks run from the plainest mistake to the least obvious so that each gets its own
  // message; normalise_server_url alone would answer none for all of them.
  if (url.empty()) return fail("server URL is empty");
  if (url.size() > kMaxServerUrlLength)
    return fail("server URL is longer than " + std::to_string(kMaxServerUrlLength) + " characters");
  if (!url.starts_with("ws://") && !url.starts_with("wss://"))
    return fail("server URL must start with ws:// or wss://");
  auto normalised = normalise_server_url(url);
  if (!normalised) return fail("server URL needs a host and a valid port");
  return *normalised;
}

}  // namespace

std::string default_discovery_url() {
  const char* configured = std::getenv("TESSARYN_DISCOVERY_URL");
  // A variable that is set but empty counts as unset. The value is returned as written;
  // first_server normalises it.
  return configured && *configured ? configured : kBuiltInDiscoveryUrl;
}

bool is_learnable_server_url(std::string_view url) {
  // The validity test can't be dropped: is_local_server_url answers false for an invalid URL,
  // which would then pass as not local.
  return url.starts_with("wss://") && is_valid_server_url(url) && !is_local_server_url(url);
}

ServerList::ServerList(Preferences& prefs, Logger& log) : prefs_(prefs), log_(log) {}

std::vector<std::string> ServerList::userServers() const {
  return stored_urls(prefs_, kUserServersKey, [](const std::string&) { return true; });
}

std::vector<std::string> ServerList::learnedServers() const {
  // The rule is applied again on reading, so a stored URL that doesn't meet it stays out of the
  // list, and the next store of the learned servers drops it for good.
  return stored_urls(prefs_, kKnownServersKey,
                     [](const std::string& url) { return is_learnable_server_url(url); });
}

std::vector<std::string> ServerList::servers() const {
  // The order decides who keeps a duplicate: a URL that is both the default and the user's appears
  // once, in first place.
  std::vector<std::string> list{first_server()};
  for (auto& url : userServers())
    if (!contains(list, url)) list.push_back(std::move(url));
  for (auto& url : learnedServers())
    if (!contains(list, url)) list.push_back(std::move(url));
  return list;
}

Result<void> ServerList::store(const char* key, const std::vector<std::string>& urls) {
  // An empty list removes the key instead of storing "[]"; stored_urls reads both as no servers.
  if (urls.empty()) return prefs_.remove(key);
  return prefs_.set(key, dump_json(Json(urls)));
}

Result<void> ServerList::addUserServer(std::string_view text) {
  auto url = user_server_url(text);
  if (!url) return std::move(url).take_error();
  auto users = userServers();
  // Adding a server that is already the user's, or the default, succeeds without writing. This
  // comes before the limit, so repeating one of 20 servers is no error.
  if (contains(users, *url) || *url == first_server()) return {};
  if (users.size() >= kMaxUserServers)
    return fail("at most " + std::to_string(kMaxUserServers) + " servers can be added");
  users.push_back(*url);
  if (auto stored = store(kUserServersKey, users); !stored)
    return prefixed("could not store the server: ", stored);
  // Held once, as the user's: removing it later removes it.
  auto learned = learnedServers();
  // A failure here is ignored because the user's entry is already stored, and servers() drops the
  // duplicate if the learned copy stays.
  if (std::erase(learned, *url) > 0) (void)store(kKnownServersKey, learned);
  log_.discovery.info("user added server " + *url);
  return {};
}

Result<void> ServerList::removeUserServer(std::string_view text) {
  auto url = user_server_url(text);
  if (!url) return std::move(url).take_error();
  auto users = userServers();
  if (std::erase(users, *url) == 0) return fail("not a server you added: " + *url);
  if (auto stored = store(kUserServersKey, users); !stored)
    return prefixed("could not store the server: ", stored);
  log_.discovery.info("user removed server " + *url);
  return {};
}

void ServerList::merge(const std::vector<std::string>& urls) {
  // Two lists with different jobs: list holds every known server and serves the limit and the
  // duplicate check, while learned is the part written back.
  auto list = servers();
  auto learned = learnedServers();
  bool added = false;
  for (const auto& candidate : urls) {
    // The limit counts all kinds together: with the default and 20 other user servers, 29 learned
    // ones fit. A full list takes no more, and nothing is evicted to make room.
    if (list.size() >= kMaxServerListSize) break;
    if (!is_learnable_server_url(candidate)) continue;
    auto url = normalise_server_url(candidate);
    // Because list grows inside the loop, this also catches a URL repeated within urls.
    if (!url || contains(list, *url)) continue;
    list.push_back(*url);
    learned.push_back(*url);
    added = true;
  }
  // Without a new server, nothing is written or logged.
  if (!added) return;
  (void)store(kKnownServersKey, learned);
  log_.discovery.info("known servers: " + std::to_string(list.size()) + " total");
}

void ServerList::resetKnownServers() { (void)prefs_.remove(kKnownServersKey); }

std::optional<std::string> ServerList::preferredServer() const { return prefs_.get(kPreferredServerKey); }

void ServerList::setPreferredServer(const std::string& url) {
  auto normalised = normalise_server_url(url);
  // An invalid URL leaves the earlier preference in place.
  if (!normalised) {
    log_.discovery.warn("invalid preferred server url");
    return;
  }
  (void)prefs_.set(kPreferredServerKey, *normalised);
}

void ServerList::clearPreferredServer() { (void)prefs_.remove(kPreferredServerKey); }

void ServerList::receiveKnownServers(const Json& urls) {
  // Judged as a whole before anything is used: a list of 101 entries, or one entry that isn't
  // text, discards the message.
  if (!urls.is_array() || urls.size() > kMaxKnownServersUrls) return;
  if (!std::all_of(urls.begin(), urls.end(), [](const Json& url) { return url.is_string(); }))
    return;  // the list must hold texts only
  std::vector<std::string> considered;
  // The first 10 are taken by position, so entries that merge skips as known or not learnable use
  // up places too.
  for (std::size_t i = 0; i < std::min(urls.size(), kKnownServersConsidered); ++i)
    considered.push_back(urls[i].get<std::string>());
  merge(considered);
}

}  // namespace tessaryn::client
