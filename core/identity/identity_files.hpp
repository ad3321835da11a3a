// The identity files in the data directory: names, how each is read, and
// writes that replace a file's whole content atomically (temporary file in the
// same folder, flushed, then renamed over the old one) so a crash never leaves
// a half-written verifier or key file. Failures carry the system's error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::identity {

inline constexpr std::string_view kUsernameFile = "username.txt";
inline constexpr std::string_view kDisplayNameFile = "display_name.txt";
inline constexpr std::string_view kVerifierFile = "identity.verifier";
inline constexpr std::string_view kKeyFile = "identity.key.enc";
inline constexpr std::string_view kLegacyKeyFile = "identity.key";

// Whether the file's metadata can be read in the current data directory.
bool file_exists(std::string_view name);

Result<crypto::Bytes> read_file(std::string_view name);

// The trimmed content of "username.txt"; none when unreadable or blank.
std::optional<std::string> stored_username();
// "display_name.txt" exactly as stored; none when unreadable.
std::optional<std::string> stored_display_name();

// Creates the data directory when missing, then replaces the file.
Result<void> write_file(std::string_view name, crypto::ByteView content);
Result<void> write_file(std::string_view name, std::string_view text);

Result<void> remove_file(std::string_view name);

// Leading and trailing whitespace removed.
std::string_view trimmed(std::string_view text);

}  // namespace tessaryn::identity
