#pragma once
// The task runtime: a fixed set of worker threads that run bridge commands off the
// main thread, so a dialog or a long statement never blocks the window.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tazu::runtime {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  /// Queues a task; false once the runtime is shutting down (the task is dropped).
  bool spawn(std::function<void()> task);

  /// Runs every queued task to its end, then joins the workers. Idempotent.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tazu::runtime
