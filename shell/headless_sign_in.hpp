// The headless sign-in of bots and servers: with a username and a password
// file the engine sets up its identity on the first run (or migrates a legacy
// key file, or unlocks the stored one) before any page connects, and the
// session starts exactly as if a page had unlocked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "client/runtime/task.hpp"
#include "core/app/result.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

// The shortest password the engine derives a new identity from.
inline constexpr std::size_t kMinPasswordLength = 8;

struct SignInOptions {
  std::string username;
  std::filesystem::path passwordFile;
  std::optional<std::string> displayName;  // the username on a first run when absent
};

client::Task<Result<void>> headless_sign_in(SessionHost& host, SignInOptions options);

}  // namespace tessaryn
