// StaticFiles: the built page served from one folder. Paths of routes (no
// file extension) answer with index.html so the page's own router decides;
// nothing outside the folder can be named.
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <string_view>

namespace tessaryn {

// TESSARYN_UI_DIR when set, else the page built in the source tree, else
// the folder "ui" beside the program.
std::filesystem::path find_ui_dir();

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  bool hasPage() const;

  // Answers a GET or HEAD of `path` (the request's URL path).
  void serve(SoupServerMessage* message, std::string_view path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tessaryn
