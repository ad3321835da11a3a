// One update check over libsoup; see updater.hpp. Nothing of the manifest is
// read before its signature has been verified.
#include "shell/updater.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include "client/discovery/http_get.hpp"
#include "client/runtime/preferences.hpp"
#include "core/app/bounded_json.hpp"
#include "core/app/crash_hook.hpp"
#include "core/crypto/minisign.hpp"

namespace tessaryn {
namespace {

constexpr std::chrono::seconds kFetchTimeout{30};
// A manifest names a version and a few notes; anything far larger is not one.
constexpr std::size_t kMaxFetchedBytes = 64 * 1024;
constexpr const char* kManifestPath = "/releases/latest.json";

// Reads number, dot, number until the text is used up, so "v1.10" gives {1, 10}. Every other
// ending leaves the loop and fails: "1.2." has no digits after its last dot, "1.2-rc" has
// something other than a dot after a number, and a part too large for 64 bits is an error of
// from_chars.
Result<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  while (true) {
    std::uint64_t part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc() || end == text.data()) break;
    parts.push_back(part);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return parts;
    if (text.front() != '.') break;
    text.remove_prefix(1);
  }
  return fail("not a dotted version number");
}

client::Task<Result<std::string>> fetch(std::string url) {
  auto response = co_await client::http_get(url, kFetchTimeout);
  if (!response) co_return fail(url + ": " + response.error());
  if (!response->ok()) co_return fail(url + " answered status " + std::to_string(response->status));
  if (response->body.size() > kMaxFetchedBytes) co_return fail(url + " is larger than a manifest can be");
  co_return std::move(response->body);
}

Result<std::string> manifest_address() {
  std::string endpoint = client::preferences().get(kUpdateEndpointKey).value_or("");
  if (endpoint.empty()) return fail("no update endpoint configured");
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://"))
    return fail("the update endpoint is not an http(s) address");
  while (endpoint.ends_with('/')) endpoint.pop_back();
  // Trailing slashes are gone by now and the path starts with one, so the two always join with a
  // single slash.
  return endpoint + kManifestPath;
}

Result<Update> read_manifest(const std::string& text) {
  const auto manifest = parse_bounded_json(text);
  if (!manifest || !manifest->is_object()) return fail("the manifest is not a JSON object");
  // A missing field and one that is not a string both read as empty. Only the version is then
  // required; notes and date may stay empty.
  const auto field = [&](const char* key) {
    const auto it = manifest->find(key);
    return it != manifest->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Update update{field("version"), field("notes"), field("pub_date")};
  if (update.version.empty()) return fail("the manifest names no version");
  return update;
}

}  // namespace

Result<bool> version_is_newer(const std::string& candidate, const std::string& current) {
  auto offered = version_parts(candidate);
  if (!offered) return prefixed("manifest version " + candidate + " is ", offered);
  auto running = version_parts(current);
  if (!running) return prefixed("this build's version " + current + " is ", running);
  // The shorter list is filled up with zeros, because vectors compare element by element and a
  // longer one would otherwise win: "1.2" and "1.2.0" count as equal. Parts compare as numbers, so
  // 1.10 is newer than 1.9.
  const std::size_t length = std::max(offered->size(), running->size());
  offered->resize(length);
  running->resize(length);
  return *offered > *running;
}

client::Task<Result<std::optional<Update>>> check_for_update() {
  auto address = manifest_address();
  if (!address) co_return std::move(address).take_error();
  // Address and key are settled before the first request, so a check that lacks either fails
  // without using the network.
  const std::string trusted = client::preferences().get(kUpdatePublicKeyKey).value_or("");
  if (trusted.empty()) co_return fail("no update public key configured");
  const auto key = crypto::read_minisign_public_key(trusted);
  if (!key) co_return prefixed("the update public key is unusable: ", key);

  auto manifest = co_await fetch(*address);
  if (!manifest) co_return std::move(manifest).take_error();
  auto signature = co_await fetch(*address + ".minisig");
  if (!signature) co_return std::move(signature).take_error();
  // The signature covers the text exactly as fetched, so that same string goes to the verifier
  // and, only after it passes, to the parser.
  if (auto verified = crypto::minisign_verify(*key, *manifest, *signature); !verified)
    co_return prefixed("manifest refused: ", verified);

  auto update = read_manifest(*manifest);
  if (!update) co_return std::move(update).take_error();
  auto newer = version_is_newer(update->version, kAppVersion);
  if (!newer) co_return std::move(newer).take_error();
  // An equal or older version is a successful check with an empty optional, which callers must
  // keep apart from an error.
  if (!*newer) co_return std::optional<Update>();
  co_return std::optional<Update>(std::move(*update));
}

}  // namespace tessaryn
