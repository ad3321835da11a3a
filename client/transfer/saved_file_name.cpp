// Sanitising an offered file name.
#include "client/transfer/saved_file_name.hpp"

namespace tessaryn::client {

std::string saved_file_name(const std::string& offeredName) {
  const auto slash = offeredName.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? offeredName : offeredName.substr(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (last.compare(i, 2, "..") == 0) {
      name += '_';
      ++i;
    } else {
      name += last[i];
    }
  }
  // "." names the folder itself, not a file in it.
  if (name.empty() || name == ".") return "download";
  return name;
}

}  // namespace tessaryn::client
