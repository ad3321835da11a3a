// Confinement first, then write: the canonical target is checked against the
// canonical desktop directory component by component, missing folders are
// created only after that, and the data goes to a fresh temporary file in the
// target's folder that is synced and renamed over the target.
#include "core/files/save_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/files/desktop_dir.hpp"
#include "core/files/os_error.hpp"
#include "core/files/unique_fd.hpp"

namespace fs = std::filesystem;

namespace tessaryn::files {
namespace {

constexpr int kTempNameAttempts = 16;
// "name (1).ext" up to "name (9999).ext"; beyond that the folder is hostile.
constexpr int kFreeNameAttempts = 10000;

struct Split {
  fs::path parent;
  fs::path name;
};

// Parent and final name the way path components are read: "." parts and
// trailing separators do not count, and a final ".." has no file name.
Result<Split> split(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  if (parts.empty() || (parts.size() == 1 && path.has_root_directory())) return fail("path has no parent directory");
  const fs::path& last = parts.back();
  fs::path parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  if (last == "." || last == "..") return fail("path has no file name");
  return Split{parent, last};
}

// The canonical folder the file goes into; folders that do not exist yet are
// resolved lexically below their nearest existing ancestor.
Result<fs::path> canonical_parent(const fs::path& parent) {
  fs::path ancestor = parent;
  std::vector<fs::path> missing;
  for (;;) {
    if (ancestor.empty()) return os_error("failed to canonicalize parent: ", ENOENT);
    std::error_code ec;
    if (fs::exists(ancestor, ec)) break;
    if (ec) return os_error("failed to canonicalize parent: ", ec);
    missing.push_back(ancestor.filename());
    if (!ancestor.has_relative_path()) return os_error("failed to canonicalize parent: ", ENOENT);
    ancestor = ancestor.parent_path();
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(ancestor, ec);
  if (ec) return os_error("failed to canonicalize parent: ", ec);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved.lexically_normal();
}

bool inside(const fs::path& target, const fs::path& base) {
  auto t = target.begin();
  for (const fs::path& part : base) {
    if (part.empty()) continue;
    if (t == target.end() || *t != part) return false;
    ++t;
  }
  return true;
}

// A new file whose name no other file has, readable like any saved file.
Result<std::pair<UniqueFd, fs::path>> create_temp(const fs::path& dir) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".tessaryn-save-%08x%08x.tmp", g_random_int(), g_random_int());
    fs::path temp = dir / name;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return std::pair(std::move(fd), std::move(temp));
    if (errno != EEXIST) return os_error("failed to create temp file: ");
  }
  return os_error("failed to create temp file: ", EEXIST);
}

Result<void> write_all(int fd, ByteParts parts) {
  for (std::span<const uint8_t> data : parts) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error("failed to write: ");
      done += static_cast<size_t>(n);
    }
  }
  if (::fsync(fd) != 0) return os_error("failed to sync file: ");
  return {};
}

// Makes the rename itself durable; a failure here loses nothing already
// visible, so it is not reported.
void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// The confined target of `path` (only its folder resolved when `own_name`),
// with the folders that must be created for it already made.
Result<fs::path> confined_target(const fs::path& path, bool own_name) {
  const auto desktop = desktop_dir();
  if (!desktop) return fail(kNoDesktopDir);
  std::error_code ec;
  const fs::path base = fs::canonical(*desktop, ec);
  if (ec) return os_error("failed to canonicalize base dir: ", ec);

  fs::path target;
  std::optional<fs::path> dirs_to_create;
  if (!own_name && fs::exists(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return os_error("failed to canonicalize path: ", ec);
  } else {
    auto parts = split(path);
    if (!parts) return std::move(parts).take_error();
    auto parent = canonical_parent(parts->parent);
    if (!parent) return std::move(parent).take_error();
    target = *parent / parts->name;
    dirs_to_create = *parent;
  }
  if (!inside(target, base)) return fail("path escapes allowed directory: " + target.string());
  if (dirs_to_create) {
    fs::create_directories(*dirs_to_create, ec);
    if (ec) return os_error("failed to create dirs: ", ec);
  }
  return target;
}

// The bytes in a synced temporary file beside `target`.
Result<fs::path> write_temp(const fs::path& target, ByteParts parts) {
  auto temp = create_temp(target.parent_path());
  if (!temp) return std::move(temp).take_error();
  auto& [fd, temp_path] = *temp;
  if (auto written = write_all(fd.get(), parts); !written) {
    std::error_code ec;
    fs::remove(temp_path, ec);
    return std::move(written).take_error();
  }
  return std::move(temp_path);
}

Error rename_failed(const fs::path& temp_path, int code) {
  std::error_code ec;
  fs::remove(temp_path, ec);
  return os_error("failed to rename temp file: ", code);
}

fs::path numbered(const fs::path& target, int n) {
  if (n == 0) return target;
  const fs::path name = target.filename();
  return target.parent_path() / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
}

// Renames without replacing; link() stands in where the file system lacks
// the no-replace flag.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Result<void> save_file(const fs::path& path, std::span<const uint8_t> data) {
  const std::array<std::span<const uint8_t>, 1> parts{data};
  return save_file(path, parts);
}

Result<void> save_file(const fs::path& path, ByteParts parts) {
  auto target = confined_target(path, false);
  if (!target) return std::move(target).take_error();
  auto temp_path = write_temp(*target, parts);
  if (!temp_path) return std::move(temp_path).take_error();
  if (::rename(temp_path->c_str(), target->c_str()) != 0) return rename_failed(*temp_path, errno);
  sync_dir(target->parent_path());
  return {};
}

Result<fs::path> save_new_file(const fs::path& path, ByteParts parts) {
  auto target = confined_target(path, true);
  if (!target) return std::move(target).take_error();
  auto temp_path = write_temp(*target, parts);
  if (!temp_path) return std::move(temp_path).take_error();
  for (int n = 0; n < kFreeNameAttempts; ++n) {
    const fs::path candidate = numbered(*target, n);
    const int code = rename_no_replace(*temp_path, candidate);
    if (code == EEXIST) continue;
    if (code != 0) return rename_failed(*temp_path, code);
    sync_dir(target->parent_path());
    return candidate;
  }
  return rename_failed(*temp_path, EEXIST);
}

}  // namespace tessaryn::files
