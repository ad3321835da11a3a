// Serving the built page; see static_files.hpp.
#include "shell/static_files.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#ifndef TESSARYN_BUILD_UI_DIR
#define TESSARYN_BUILD_UI_DIR ""
#endif

namespace tessaryn {
namespace {

// The page's own policy: its scripts come only from here and it talks only to
// this server and to discovery servers.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self' ws://localhost:* ws://127.0.0.1:* wss:; "
    "font-src 'self' data:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Keys keep the leading dot because that is the form path::extension() returns. An asset type
// missing here goes out as application/octet-stream, and since serve also sends nosniff, browsers
// refuse such a file as a script or style sheet.
constexpr auto kContentTypes = std::to_array<std::pair<std::string_view, const char*>>({
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
});

const char* content_type(const std::filesystem::path& file) {
  // Only the last suffix counts: "app.min.js" gives ".js". The comparison is case-sensitive, so
  // ".JS" falls through to the default type.
  const std::string ext = file.extension().string();
  for (const auto& [known, type] : kContentTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

// Only the characters of built asset names; no "." or ".." segment.
bool safe_path(std::string_view path) {
  // The leading slash is required here, which also lets serve call path.back() on a path known not
  // to be empty.
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  // Segments are compared whole: "/a/../b" splits into "", "a", ".." and is refused, while "/a..b"
  // passes because its dots are only part of a name.
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    // Steps past the slash. After the last segment end equals size(), so start becomes size() + 1
    // and the loop ends.
    start = end + 1;
  }
  return true;
}

// Reads the whole file into memory, in binary mode so the bytes stay as they are. An empty file
// gives an empty string; only a file that cannot be opened gives nullopt.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_file(const std::filesystem::path& path) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception,
  // which must not escape through libsoup's C callbacks.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path program_dir() {
  std::error_code ec;
  // Linux keeps a link to the running executable here. If it cannot be read, the working directory
  // stands in.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

void answer_status(SoupServerMessage* message, unsigned status, const char* text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   std::strlen(text));
}

}  // namespace

std::filesystem::path find_ui_dir() {
  // A set variable wins without a check that the folder holds a page; hasPage answers that
  // question.
  if (const char* dir = std::getenv("TESSARYN_UI_DIR")) return dir;
  const std::filesystem::path built = TESSARYN_BUILD_UI_DIR;
  if (!built.empty() && is_file(built / "index.html")) return built;
  return program_dir() / "ui";
}

bool StaticFiles::hasPage() const { return is_file(root_ / "index.html"); }

void StaticFiles::serve(SoupServerMessage* message, std::string_view path) const {
  const std::string method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
    answer_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed\n");
    return;
  }
  if (!safe_path(path)) {
    answer_status(message, SOUP_STATUS_NOT_FOUND, "not found\n");
    return;
  }
  // relative_path drops the leading slash. Appending an absolute path would replace root_: with
  // root "/srv/ui", "/assets/a.js" must become "/srv/ui/assets/a.js", not "/assets/a.js".
  std::filesystem::path file = root_ / std::filesystem::path(path).relative_path();
  if (path.back() == '/' || !is_file(file)) {
    // A route of the page, not a file: the page draws it.
    if (std::filesystem::path(path).has_extension()) {
      answer_status(message, SOUP_STATUS_NOT_FOUND, "not found\n");
      return;
    }
    file = root_ / "index.html";
  }
  auto body = read_file(file);
  if (!body) {
    answer_status(message, SOUP_STATUS_NOT_FOUND, "the page is not built\n");
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  // Decided from the file chosen, not the requested path, so a route answered with index.html gets
  // the page headers too.
  const bool page = file.extension() == ".html";
  if (page) {
    soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
  }
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, content_type(file), SOUP_MEMORY_COPY, body->data(), body->size());
}

}  // namespace tessaryn
