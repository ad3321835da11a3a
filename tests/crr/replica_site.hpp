// A database with the native core's commands, opened in this process the way
// start-up opens it: one replica site for tests that exchange changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app/core.hpp"
#include "core/app/registry.hpp"

namespace tessaryn::test {

inline const std::filesystem::path kExtension = CRSQLITE_PATH;

class ReplicaSite {
 public:
  // Opens (and migrates) the file; with_extension loads crsqlite.so first.
  explicit ReplicaSite(const std::filesystem::path& db_path, bool with_extension = true);
  ~ReplicaSite();  // finalizes the extension like the exit step
  ReplicaSite(const ReplicaSite&) = delete;
  ReplicaSite& operator=(const ReplicaSite&) = delete;

  Result<Json> call(const std::string& cmd, const Json& args = Json::object());
  // The result of a command that must succeed.
  Json ok(const std::string& cmd, const Json& args = Json::object());
  // The error of a command that must fail.
  std::string err(const std::string& cmd, const Json& args = Json::object());

  void exec(const std::string& sql);
  // The first column of the first row, as text ("" for none).
  std::string scalar(const std::string& sql);
  // Every message row, all columns, in id order, as one comparable text.
  std::string messages();

  std::string siteId() { return ok("db_get_site_id").get<std::string>(); }
  Json changesSince(int64_t version, const std::string& peer_site = "00");

 private:
  std::unique_ptr<Core> core_;
  CommandRegistry registry_;
};

// Builds a file at an older schema version, replicated or not, the way an
// older build left it.
void build_file_at_version(const std::filesystem::path& db_path, uint32_t version, bool replicated);

}  // namespace tessaryn::test
