// Confinement first, then write: the canonical target is checked against the
// canonical desktop directory component by component, missing folders are
// created only after that, and the data goes to a fresh temporary file in the
// target's folder that is synced and renamed over the target. From the check
// on, everything happens relative to folders held open from the desktop down.
#include "core/files/save_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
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
  if (parts.empty() || (parts.size() == 1 && path.has_root_directory()))
    return fail("path has no parent directory");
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

// The folder the file goes into, held open: every later step names files
// relative to it, so swapping a folder on the way for a symbolic link cannot
// send the write elsewhere once the check has passed.
struct Target {
  UniqueFd dir;
  fs::path name;
  fs::path path;  // for messages and the free-name search
};

// Opens (or makes) each folder of `relative` below `dir` without following
// symbolic links.
Result<UniqueFd> open_folders(UniqueFd dir, const fs::path& relative, const fs::path& target) {
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return os_error("failed to create dirs: ");
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int code = errno;
      struct stat st {};
      // Only a folder swapped for a link since the check gets here.
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("path escapes allowed directory: " + target.string());
      return os_error("failed to create dirs: ", code);
    }
    dir = UniqueFd(fd);
  }
  return dir;
}

// A new file whose name no other file has, readable like any saved file.
Result<std::pair<UniqueFd, std::string>> create_temp(int dir) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".tessaryn-save-%08x%08x.tmp", g_random_int(), g_random_int());
    UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return std::pair(std::move(fd), std::string(name));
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

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// The confined target of `path` (only its folder resolved when `own_name`),
// with the folders that must be created for it already made.
Result<Target> confined_target(const fs::path& path, bool own_name) {
  // The system would read the path only up to the NUL: a different file.
  if (has_nul(path)) return fail("failed to canonicalize path: path contains a NUL character");
  const auto desktop = desktop_dir();
  if (!desktop) return fail(kNoDesktopDir);
  std::error_code ec;
  const fs::path base = fs::canonical(*desktop, ec);
  if (ec) return os_error("failed to canonicalize base dir: ", ec);

  fs::path target;
  if (!own_name && fs::exists(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return os_error("failed to canonicalize path: ", ec);
  } else {
    auto parts = split(path);
    if (!parts) return std::move(parts).take_error();
    auto parent = canonical_parent(parts->parent);
    if (!parent) return std::move(parent).take_error();
    target = *parent / parts->name;
  }
  if (!inside(target, base)) return fail("path escapes allowed directory: " + target.string());
  // A folder (the desktop itself included) cannot be replaced by a file: refused before anything is made.
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty() || relative == "." || (!own_name && fs::is_directory(target, ec)))
    return os_error("failed to rename temp file: ", EISDIR);

  UniqueFd base_dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base_dir) return os_error("failed to canonicalize base dir: ");
  auto dir = open_folders(std::move(base_dir), relative.parent_path(), target);
  if (!dir) return std::move(dir).take_error();
  return Target{std::move(*dir), target.filename(), target};
}

// The bytes in a synced temporary file beside the target.
Result<std::string> write_temp(const Target& target, ByteParts parts) {
  auto temp = create_temp(target.dir.get());
  if (!temp) return std::move(temp).take_error();
  auto& [fd, temp_name] = *temp;
  if (auto written = write_all(fd.get(), parts); !written) {
    ::unlinkat(target.dir.get(), temp_name.c_str(), 0);
    return std::move(written).take_error();
  }
  return std::move(temp_name);
}

Error rename_failed(const Target& target, const std::string& temp_name, int code) {
  ::unlinkat(target.dir.get(), temp_name.c_str(), 0);
  return os_error("failed to rename temp file: ", code);
}

fs::path numbered(const fs::path& name, int n) {
  if (n == 0) return name;
  return name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
}

// Renames without replacing; link() stands in where the file system lacks
// the no-replace flag.
int rename_no_replace(int dir, const std::string& from, const fs::path& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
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
  auto temp_name = write_temp(*target, parts);
  if (!temp_name) return std::move(temp_name).take_error();
  const int dir = target->dir.get();
  if (::renameat(dir, temp_name->c_str(), dir, target->name.c_str()) != 0)
    return rename_failed(*target, *temp_name, errno);
  (void)::fsync(dir);  // makes the rename durable; nothing visible is lost when this fails
  return {};
}

Result<fs::path> save_new_file(const fs::path& path, ByteParts parts) {
  auto target = confined_target(path, true);
  if (!target) return std::move(target).take_error();
  auto temp_name = write_temp(*target, parts);
  if (!temp_name) return std::move(temp_name).take_error();
  const int dir = target->dir.get();
  for (int n = 0; n < kFreeNameAttempts; ++n) {
    const fs::path candidate = numbered(target->name, n);
    const int code = rename_no_replace(dir, *temp_name, candidate);
    if (code == EEXIST) continue;
    if (code != 0) return rename_failed(*target, *temp_name, code);
    (void)::fsync(dir);
    return target->path.parent_path() / candidate;
  }
  return rename_failed(*target, *temp_name, EEXIST);
}

}  // namespace tessaryn::files
