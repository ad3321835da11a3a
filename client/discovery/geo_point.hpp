// GeoPoint: an approximate location in degrees, as the installation reports
// it to the discovery server and as the network map carries it.
#pragma once

#include <optional>

#include "core/app/json.hpp"

namespace tessaryn::client {

struct GeoPoint {
  double lat = 0;
  double lng = 0;
  bool operator==(const GeoPoint&) const = default;
};

// Usable as our own location: −90 ≤ lat ≤ 90 and −180 ≤ lng ≤ 180.
bool is_usable(const GeoPoint& geo);

Json to_json(const GeoPoint& geo);

// An object whose lat and lng are numbers (no range check), else none.
std::optional<GeoPoint> geo_point_from_json(const Json& value);

}  // namespace tessaryn::client
