// Counting and persistence of the metrics; see metrics_store.hpp.
#include "client/stores/metrics_store.hpp"

#include <cmath>

#include "core/app/json.hpp"

namespace tessaryn::client {
namespace {

// Whole counts are written as integers, as a JavaScript number would print.
Json number_json(double value) {
  // The bound is 2^53: below it a double holds whole numbers exactly and the cast cannot overflow.
  // So 3.0 is written as 3, while 2.5, huge values, infinities and NaN stay doubles.
  if (std::floor(value) == value && std::fabs(value) < 9007199254740992.0)
    return static_cast<std::int64_t>(value);
  return value;
}

}  // namespace

MetricsStore::MetricsStore(Preferences& prefs) : prefs_(prefs) {
  const auto stored = prefs_.get(kMetricsKey);
  if (!stored) return;
  // With exceptions off, malformed text yields a discarded value, which the array check below
  // turns away.
  const Json pairs = Json::parse(*stored, nullptr, false);
  if (!pairs.is_array()) return;
  for (const Json& pair : pairs) {
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_number()) continue;
    counters_.insert_or_assign(pair[0].get<std::string>(), pair[1].get<double>());
  }
}

// The destructor body runs while the counters still exist, but `prefs_` is a reference, so the
// preferences must outlive this store.
MetricsStore::~MetricsStore() { save(); }

void MetricsStore::count(std::string_view name, double amount) {
  // The map's transparent comparison searches by view; a string is built only for a name's first
  // count.
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0.0).first;
  it->second += amount;
  observable.notify();
}

double MetricsStore::value(std::string_view name) const {
  auto it = counters_.find(name);
  return it == counters_.end() ? 0 : it->second;
}

void MetricsStore::save() {
  Json pairs = Json::array();
  for (const auto& [name, value] : counters_) pairs.push_back(Json::array({name, number_json(value)}));
  (void)prefs_.set(kMetricsKey, pairs.dump());
}

void MetricsStore::startPeriodicSave(std::chrono::milliseconds interval) {
  save_timer_ = Timer::every(interval, [this] { save(); });
}

}  // namespace tessaryn::client
