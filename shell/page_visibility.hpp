// PageVisibility: whether any page connected to the bridge is visible, as
// each page reports it with "page.setVisible". A page that goes away counts
// as hidden. Without a window of its own, this is the engine's focus.
#pragma once

#include <set>

#include "shell/bridge_calls.hpp"

namespace tessaryn {

class PageVisibility {
 public:
  // Registers "page.setVisible"; `calls` must not outlive this.
  void addTo(BridgeCalls& calls);
  bool anyVisible() const { return !visible_.empty(); }

 private:
  std::set<const void*> visible_;
};

}  // namespace tessaryn
