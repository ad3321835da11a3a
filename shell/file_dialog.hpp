// FileDialog: the window's native file picker for the page ("dialog.open").
// Without a window (headless) it answers null and the page picks files from
// the engine's folders itself. One picker at a time.
#pragma once

#include <functional>

#include "shell/bridge_calls.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tessaryn {

class FileDialog {
 public:
  // `parent` answers the window the picker belongs to, or null when there is none.
  explicit FileDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  // Registers "dialog.open"; `calls` must not outlive this.
  void addTo(BridgeCalls& calls);

 private:
  client::Task<Result<Json>> open(Json args);

  std::function<GtkWindow*()> parent_;
  bool open_ = false;
};

}  // namespace tessaryn
