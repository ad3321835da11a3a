// Preferences file reading and atomic rewriting; see preferences.hpp.
#include "client/runtime/preferences.hpp"

#include <glib.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "core/app/data_dir.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {}

void Preferences::load() const {
  if (loaded_) return;
  // Set before reading, so a missing or broken file is tried once and not at every call.
  loaded_ = true;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // takes the same branch as a valid array or number.
  const Json parsed = Json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    // The next change would overwrite it: keep it for the user to mend. The
    // logger cannot serve here, its level is itself a preference.
    std::filesystem::path aside = file_;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    std::cerr << "tessaryn: " << file_.string() << " is not a JSON object; starting with default preferences"
              << (ec ? "" : " (the file is kept as " + aside.string() + ")") << std::endl;
    return;
  }
  // Entries that are not strings are left out, and since save writes only values_, the next save
  // drops them from the file.
  for (const auto& [key, value] : parsed.items())
    if (value.is_string()) values_.insert_or_assign(key, value.get<std::string>());
}

Result<void> Preferences::save() const {
  Json object = Json::object();
  for (const auto& [key, value] : values_) object[key] = value;
  const std::string text = object.dump(2) + "\n";
  std::error_code ec;
  // The error code is not looked at: if the directory could not be made, the write below fails and
  // reports it.
  std::filesystem::create_directories(file_.parent_path(), ec);
  GError* error = nullptr;
  // The consistent mode replaces the file as a whole, so a crash midway leaves the old contents or
  // the new, never a part. Mode 0600 keeps a new file to its owner.
  const gboolean ok = g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (ok) return {};
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("failed to write preferences: " + message);
}

std::optional<std::string> Preferences::get(std::string_view key) const {
  load();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<void> Preferences::set(std::string_view key, std::string value) {
  // Needed before the change: save rewrites the whole file from values_, so without the load the
  // other stored keys would be lost.
  load();
  // Memory changes first; when save fails, the caller gets the error but get already answers the
  // new value.
  values_.insert_or_assign(std::string(key), std::move(value));
  return save();
}

Result<void> Preferences::remove(std::string_view key) {
  load();
  auto it = values_.find(key);
  // Removing an absent key succeeds without touching the file.
  if (it == values_.end()) return {};
  values_.erase(it);
  return save();
}

Preferences& preferences() {
  static Preferences process(resolve_data_dir() / kPreferencesFileName);
  return process;
}

}  // namespace tessaryn::client
