// Location cache and IP lookup; see location.hpp.
#include "client/discovery/location.hpp"

#include <cstdlib>

#include "client/discovery/http_get.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/preferences.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn::client {
namespace {

// Finds an approximate location from a web service and remembers it in the preferences. locate()
// fetches, has from_service() validate the answer, and stores it with a time stamp that
// cached_location() later checks. The two are independent: locate() does not look at the cache
// first.
std::optional<GeoPoint> from_service(const Result<HttpResponse>& response) {
  if (!response || !response->ok()) return std::nullopt;
  auto body = parse_bounded_json(response->body);
  if (!body || !body->is_object()) return std::nullopt;
  auto status = body->find("status");
  auto lat = body->find("lat");
  auto lon = body->find("lon");
  if (status == body->end() || *status != "success" || lat == body->end() || lon == body->end() ||
      !lat->is_number() || !lon->is_number())
    return std::nullopt;
  GeoPoint geo{lat->get<double>(), lon->get<double>()};
  if (!is_usable(geo)) return std::nullopt;
  return geo;
}

// An empty variable counts as unset.
std::string default_geo_service() {
  const char* configured = std::getenv("TESSARYN_GEO_SERVICE_URL");
  return configured && *configured ? configured : kDefaultGeoService;
}

}  // namespace

std::optional<GeoPoint> cached_location(const Preferences& prefs, std::int64_t nowMs) {
  auto stored = prefs.get(kGeoCacheKey);
  if (!stored) return std::nullopt;
  auto cache = parse_bounded_json(*stored);
  if (!cache || !cache->is_object() || !cache->contains("geo")) return std::nullopt;
  auto geo = geo_point_from_json((*cache)["geo"]);
  if (!geo) return std::nullopt;
  auto ts = cache->find("ts");
  // An entry exactly as old as the lifetime still counts, and one without a numeric time stamp is
  // accepted at any age.
  if (ts != cache->end() && ts->is_number() && nowMs - ts->get<double>() > kGeoCacheLifetimeMs)
    return std::nullopt;
  return geo;
}

// `prefs` is used again after the suspension, so it must outlive the task.
Task<std::optional<GeoPoint>> locate(Preferences& prefs) {
  // A stored preference wins over the environment and the default. Trailing slashes are trimmed so
  // that "host/geo//" gives "host/geo/json/".
  std::string base = prefs.get(kGeoServiceKey).value_or(default_geo_service());
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto response = co_await http_get(base + "/json/", kGeoLookupTimeout);
  auto geo = from_service(response);
  // A failed lookup leaves the earlier cache entry in place.
  if (geo) {
    const Json cache = {{"geo", to_json(*geo)}, {"ts", now_ms()}};
    (void)prefs.set(kGeoCacheKey, dump_json(cache));  // a storage failure is ignored
  }
  co_return geo;
}

}  // namespace tessaryn::client
