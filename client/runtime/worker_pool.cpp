// Worker lanes: FIFO queues each served by its own threads, started on first
// use and joined at process exit.
#include "client/runtime/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaryn::client {
namespace {

// Queues jobs on one of two lanes picked by the command's prefix and runs them on threads that
// sleep until a job or the shutdown wakes them. The queue and the stop flag are shared under one
// mutex, which is released while a job runs. Jobs of db_ commands run one at a time in push order;
// the others may overlap.
constexpr int kParallelWorkers = 2;

class Lane {
 public:
  explicit Lane(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~Lane() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping alone does not end a thread: it leaves once the queue is empty, so jobs already
        // pushed still run.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Declared last, so the mutex, condition and queue exist before the threads that use them.
  std::vector<std::thread> threads_;
};

}  // namespace

void run_on_worker(std::string_view command, std::function<void()> job) {
  static Lane database(1);
  static Lane parallel(kParallelWorkers);
  (command.starts_with("db_") ? database : parallel).push(std::move(job));
}

}  // namespace tessaryn::client
