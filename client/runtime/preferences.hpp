// The client layer's preferences: string values under "tessaryn:" keys, kept
// in preferences.json (one JSON object) in the data directory. Read once when
// first used; a missing or unreadable file, or one that is not a JSON object,
// reads as empty (a corrupt file is first renamed to preferences.json.corrupt,
// so the next change does not destroy it), and non-string members are
// ignored. Every change rewrites the whole file atomically (temporary file,
// then rename).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/result.hpp"

namespace tessaryn::client {

inline constexpr const char* kPreferencesFileName = "preferences.json";

class Preferences {
 public:
  explicit Preferences(std::filesystem::path file);

  std::optional<std::string> get(std::string_view key) const;
  // The memory changes even when writing the file fails.
  Result<void> set(std::string_view key, std::string value);
  Result<void> remove(std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  void load() const;
  Result<void> save() const;

  std::filesystem::path file_;
  mutable bool loaded_ = false;
  mutable std::map<std::string, std::string, std::less<>> values_;
};

// The process's preferences: preferences.json in resolve_data_dir(),
// resolved at first use.
Preferences& preferences();

}  // namespace tessaryn::client
