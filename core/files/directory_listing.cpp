// One pass over the directory with metadata read without following links;
// any unreadable entry fails the whole listing rather than hiding files.
#include "core/files/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/files/os_error.hpp"
#include "core/files/utf8_lossy.hpp"

namespace tessaryn::files {
namespace {

// Reads a directory into a vector of Entry, sorts it and turns it into a JSON array. Each Entry
// carries its lower-cased name as a key computed once, so comparing two entries does no Unicode
// work. The two deleters release the directory stream and GLib's string on every way out, early
// error returns included.
struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct GFreeString {
  void operator()(gchar* text) const { g_free(text); }
};

struct Entry {
  std::string name;
  std::string sort_key;
  uint64_t size;
  bool is_dir;
  std::string path;
};

// Full Unicode lower-casing of valid UTF-8, compared afterwards byte by byte.
std::string lower_case(const std::string& name) {
  std::unique_ptr<gchar, GFreeString> lower(g_utf8_strdown(name.data(), static_cast<gssize>(name.size())));
  return lower ? std::string(lower.get()) : name;
}

}  // namespace

Result<Json> list_directory(const std::string& path) {
  // c_str() would be read only up to the NUL, which names a different directory.
  if (path.find('\0') != std::string::npos)
    return fail("failed to read directory: path contains a NUL character");
  std::unique_ptr<DIR, CloseDir> dir(opendir(path.c_str()));
  if (!dir) return os_error("failed to read directory: ");
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return os_error("failed to read entry: ");
      break;
    }
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return os_error("failed to read metadata: ");
    // Must come before lower_case, since g_utf8_strdown expects valid UTF-8.
    std::string name = utf8_lossy(raw);
    if (name.starts_with('.')) continue;
    std::string sort_key = lower_case(name);
    entries.push_back({std::move(name), std::move(sort_key), static_cast<uint64_t>(st.st_size),
                       S_ISDIR(st.st_mode), utf8_lossy((std::filesystem::path(path) / raw).native())});
  }
  // Names that differ only in case have equal keys and keep the order in which readdir gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.sort_key < b.sort_key;
  });
  Json out = Json::array();
  for (Entry& entry : entries) {
    out.push_back(Json{{"name", std::move(entry.name)},
                       {"size", entry.size},
                       {"is_dir", entry.is_dir},
                       {"path", std::move(entry.path)}});
  }
  return out;
}

}  // namespace tessaryn::files
