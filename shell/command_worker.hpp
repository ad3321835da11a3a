// CommandWorker: runs native commands off the main loop. Commands may take
// seconds (password derivation), so the page's calls run on a small thread
// pool and their results are delivered back on the main context.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include "core/app/registry.hpp"

namespace tessaryn {

class CommandWorker {
 public:
  using Done = std::function<void(Result<Json>)>;

  // Results are delivered on the thread-default main context of the caller.
  CommandWorker(const CommandRegistry& registry, Core& core, int threads = 2);
  // Waits for the commands already running or queued.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  void run(std::string name, Json args, Done done);

 private:
  struct Job;
  static void execute(gpointer job, gpointer self);

  const CommandRegistry& registry_;
  Core& core_;
  GMainContext* context_;
  GThreadPool* pool_;
};

}  // namespace tessaryn
