// The worker pool of the page's commands; see command_worker.hpp.
#include "shell/command_worker.hpp"

#include <memory>
#include <optional>
#include <stdexcept>

namespace tessaryn {

// Carries one command from the caller to a pool thread and its result back to the context the
// worker was created on. run allocates the Job, execute fills in its result, and the callback on
// that context passes the result to done. The Job is owned by whichever stage holds it and is
// deleted after done has run.
struct CommandWorker::Job {
  std::string name;
  Json args;
  Done done;
  std::optional<Result<Json>> result;
};

CommandWorker::CommandWorker(const CommandRegistry& registry, Core& core, int threads)
    : registry_(registry), core_(core), context_(g_main_context_ref_thread_default()) {
  GError* error = nullptr;
  pool_ = g_thread_pool_new(&CommandWorker::execute, this, threads, FALSE, &error);
  if (!pool_) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    // The destructor does not run when the constructor throws, so the context reference is
    // released here.
    g_main_context_unref(context_);
    throw std::runtime_error("command worker pool failed: " + text);
  }
}

CommandWorker::~CommandWorker() {
  // Not immediate, but waiting: queued jobs still run. This must come before the unref, because
  // execute uses context_.
  g_thread_pool_free(pool_, FALSE, TRUE);
  g_main_context_unref(context_);
}

void CommandWorker::run(std::string name, Json args, Done done) {
  auto* job = new Job{std::move(name), std::move(args), std::move(done), std::nullopt};
  g_thread_pool_push(pool_, job, nullptr);
}

void CommandWorker::execute(gpointer data, gpointer self_data) {
  auto* self = static_cast<CommandWorker*>(self_data);
  auto* job = static_cast<Job*>(data);
  job->result.emplace(self->registry_.call(self->core_, job->name, job->args));
  g_main_context_invoke_full(
      self->context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* done_job = static_cast<Job*>(data);
        done_job->done(std::move(*done_job->result));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace tessaryn
