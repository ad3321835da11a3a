// GeoPoint checks and JSON form; see geo_point.hpp.
#include "client/discovery/geo_point.hpp"

namespace tessaryn::client {

// Range checking is separate from JSON reading, so callers must ask is_usable() themselves; NaN
// fails it, as comparisons with NaN are false.
bool is_usable(const GeoPoint& geo) {
  return geo.lat >= -90 && geo.lat <= 90 && geo.lng >= -180 && geo.lng <= 180;
}

Json to_json(const GeoPoint& geo) { return Json{{"lat", geo.lat}, {"lng", geo.lng}}; }

std::optional<GeoPoint> geo_point_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto lat = value.find("lat");
  auto lng = value.find("lng");
  // Integers count as numbers too, so a lat of 52 is read as 52.0.
  if (lat == value.end() || lng == value.end() || !lat->is_number() || !lng->is_number()) return std::nullopt;
  return GeoPoint{lat->get<double>(), lng->get<double>()};
}

}  // namespace tessaryn::client
