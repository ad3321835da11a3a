// Serving finished transfers' files to the page; see received_file_assets.hpp.
#include "shell/received_file_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "client/runtime/glib_ptr.hpp"
#include "client/session/session.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {
namespace {

// Keys are lower case and carry the dot, because content_type compares them with a lowered
// extension(). A type not listed, such as .svg, goes out as application/octet-stream.
constexpr auto kImageTypes = std::to_array<std::pair<std::string_view, const char*>>({
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
});

// Images by their name; anything else goes out as bytes the page cannot
// mistake for a document of this origin.
const char* content_type(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // std::tolower is undefined for negative values other than EOF, and a byte of a UTF-8 name can
  // be negative as a plain char; hence the unsigned parameter. "photo.PNG" yields ".PNG", which
  // becomes ".png" and matches.
  std::ranges::transform(ext, ext.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kImageTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

// SOUP_MEMORY_COPY makes libsoup take its own copy, so `text` need not outlive the call.
void answer_status(SoupServerMessage* message, unsigned status, const char* text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   std::strlen(text));
}

}  // namespace

// Paths are compared as plain strings, without normalising: "/a/./b.png" does not match a saved
// "/a/b.png". The empty path is refused first, so it cannot match a transfer whose savedPath is
// empty.
bool ReceivedFileAssets::isCompleteTransfer(const std::string& path) const {
  client::Session* session = session_.session();
  if (!session || path.empty()) return false;
  const auto transfers = session->files().getTransfers();
  return std::ranges::any_of(transfers, [&](const auto& t) {
    return t.status == client::TransferStatus::Complete && t.savedPath == path;
  });
}

void ReceivedFileAssets::serve(SoupServerMessage* message, GHashTable* query) const {
  const std::string method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
    answer_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed\n");
    return;
  }
  // The table is null when the request has no query at all, and the lookup gives null when `path`
  // is absent; both become "not found".
  const char* path = query ? static_cast<const char*>(g_hash_table_lookup(query, "path")) : nullptr;
  if (!path || !isCompleteTransfer(path)) {
    answer_status(message, SOUP_STATUS_NOT_FOUND, "not found\n");
    return;
  }
  // The file may have been replaced since it was saved: never follow a link
  // there, never block on a FIFO, and serve only a regular file.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat info {};
  // The check looks at the open descriptor, not at the path again, so it holds for the very file
  // that is mapped below even if the name is replaced meanwhile.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // The descriptor is open here when fstat failed or the file is not a regular one.
    if (fd >= 0) ::close(fd);
    answer_status(message, SOUP_STATUS_NOT_FOUND, "not found\n");
    return;
  }
  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, &error);
  ::close(fd);
  if (!mapped) {
    g_clear_error(&error);
    answer_status(message, SOUP_STATUS_NOT_FOUND, "not found\n");
    return;
  }
  // The bytes keep their own reference to the mapping, so ours can go at once, and the response
  // body takes one on the bytes. The contents are thus never copied into a buffer here.
  const client::GBytesPtr bytes(g_mapped_file_get_bytes(mapped));
  g_mapped_file_unref(mapped);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // These headers keep the browser to the type set below, keep the file out of its cache, and stop
  // scripts should the file be opened as a document.
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
  soup_message_headers_set_content_type(headers, content_type(path), nullptr);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes.get());
}

}  // namespace tessaryn
