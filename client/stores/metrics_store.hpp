// MetricsStore: counters of protocol and storage events under fixed names,
// kept in the preference "tessaryn:metrics" as a JSON array of [name, value]
// pairs. Loaded when constructed; saved every 300 000 ms while the periodic
// save runs, and when the store is destroyed (the client layer's shutdown).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "client/runtime/observable.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/timer.hpp"

namespace tessaryn::client {

inline constexpr const char* kMetricsKey = "tessaryn:metrics";
inline constexpr std::chrono::milliseconds kMetricsSaveInterval{300000};

class MetricsStore {
 public:
  // Reads the stored counters: pairs whose name is a text and whose value is
  // a number; anything unreadable leaves the counters empty.
  explicit MetricsStore(Preferences& prefs);
  ~MetricsStore();  // saves
  MetricsStore(const MetricsStore&) = delete;
  MetricsStore& operator=(const MetricsStore&) = delete;

  void count(std::string_view name, double amount = 1);
  double value(std::string_view name) const;
  const std::map<std::string, double, std::less<>>& counters() const { return counters_; }

  // Writes every counter; a storage error is ignored.
  void save();
  void startPeriodicSave(std::chrono::milliseconds interval = kMetricsSaveInterval);

  Observable observable;

 private:
  Preferences& prefs_;
  std::map<std::string, double, std::less<>> counters_;
  Timer save_timer_;
};

}  // namespace tessaryn::client
