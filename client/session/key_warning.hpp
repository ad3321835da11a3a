// KeyWarning: a peer whose agreement key changed, awaiting the user's
// decision (the pinned key and the key it now presents).
#pragma once

#include <string>

namespace tessaryn::client {

struct KeyWarning {
  std::string oldKey;
  std::string newKey;
};

}  // namespace tessaryn::client
