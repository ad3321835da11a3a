// Headless set-up or unlock; see headless_sign_in.hpp.
#include "shell/headless_sign_in.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/runtime/command_call.hpp"

namespace tessaryn {
namespace {

// Wipes the password when the sign-in is done with it.
class Secret {
 public:
  Secret() = default;
  // Unlike a plain memset before destruction, sodium_memzero is not removed by the optimiser.
  ~Secret() { sodium_memzero(text.data(), text.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string text;
};

// The file's text without one trailing line end, as editors and `echo` write it.
Result<void> read_password(const std::filesystem::path& path, Secret& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read password file " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  password.text = std::move(text).str();
  // The order matters for "\r\n": "pw\r\n" becomes "pw". Only one line end goes, so "pw\n\n" keeps
  // a "\n", and spaces stay part of the password.
  if (password.text.ends_with('\n')) password.text.pop_back();
  if (password.text.ends_with('\r')) password.text.pop_back();
  // Checked after the stripping, so a file holding just a line end counts as empty too.
  if (password.text.empty()) return fail("password file " + path.string() + " is empty");
  return {};
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Without this return, substr would throw on npos for blank text. For " bob \n" the first and
  // last kept positions are 1 and 3, so the length is 3.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Fails only when the command fails; an answer that is not a boolean counts as false.
client::Task<Result<bool>> ask(std::string command) {
  Result<Json> answer = co_await client::call(std::move(command));
  if (!answer) co_return std::move(answer).take_error();
  co_return answer->is_boolean() && answer->get<bool>();
}

}  // namespace

client::Task<Result<void>> headless_sign_in(SessionHost& host, SignInOptions options) {
  const std::string username = trimmed(options.username);
  if (username.empty()) co_return fail("username cannot be empty");
  // Lives in the coroutine's frame, so its destructor runs on each co_return below.
  Secret password;
  if (auto read = read_password(options.passwordFile, password); !read) co_return read;

  Result<bool> exists = co_await ask("has_identity");
  if (!exists) co_return std::move(exists).take_error();
  if (!*exists) {
    // Applies to new identities only: a stored one is unlocked or migrated whatever the length of
    // its password.
    if (password.text.size() < kMinPasswordLength) co_return fail("password must be at least 8 characters");
    Json args{{"username", username},
              {"password", password.text},
              {"displayName", trimmed(options.displayName.value_or(username))}};
    if (Result<Json> setup = co_await client::call("setup_identity", std::move(args)); !setup) {
      co_return fail("setup failed: " + setup.error());
    }
    // The session starts only after the identity command has succeeded, here and at the end of the
    // unlock path.
    host.start();
    co_return Result<void>{};
  }

  Result<bool> legacy = co_await ask("needs_migration");
  if (!legacy) co_return std::move(legacy).take_error();
  Json args{{"password", password.text}, {"username", username}};
  // Both commands take the same arguments, so only the name depends on the kind of key file.
  if (Result<Json> unlock =
          co_await client::call(*legacy ? "migrate_identity" : "unlock_identity", std::move(args));
      !unlock) {
    co_return fail("unlock failed: " + unlock.error());
  }
  // Renamed only once the password proved right, and before the session reads the name.
  if (options.displayName) {
    Json name{{"displayName", trimmed(*options.displayName)}};
    // A failure here ends the sign-in without starting the session, although the identity is
    // already unlocked.
    if (Result<Json> renamed = co_await client::call("update_display_name", std::move(name)); !renamed) {
      co_return fail("cannot store the display name: " + renamed.error());
    }
  }
  host.start();
  co_return Result<void>{};
}

}  // namespace tessaryn
