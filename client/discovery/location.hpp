// The installation's approximate location, for the network globe: cached in
// the preferences for 7 days and looked up from an IP-geolocation service
// (GET {base}/json/ answering status, lat and lon). There is no platform
// geolocation facility here, so the lookup goes straight to that service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "client/discovery/geo_point.hpp"
#include "client/runtime/task.hpp"

namespace tessaryn::client {

class Preferences;

inline constexpr const char* kGeoCacheKey = "tessaryn:geo";
// The IP-geolocation service's base URL; a setting so that it can be replaced.
inline constexpr const char* kGeoServiceKey = "tessaryn:geo-service-url";
// Used without that setting; TESSARYN_GEO_SERVICE_URL replaces it (tests, self-hosting).
inline constexpr const char* kDefaultGeoService = "http://ip-api.com";
inline constexpr std::int64_t kGeoCacheLifetimeMs = 604800000;  // 7 days
inline constexpr std::chrono::milliseconds kGeoLookupTimeout{4000};

// The cached location when its lat and lng are numbers and it is at most
// 7 days old (a cache without a numeric ts counts as fresh).
std::optional<GeoPoint> cached_location(const Preferences& prefs, std::int64_t nowMs);

// Asks the service; a usable answer is cached and returned. Every failure
// answers none without a log line.
Task<std::optional<GeoPoint>> locate(Preferences& prefs);

}  // namespace tessaryn::client
