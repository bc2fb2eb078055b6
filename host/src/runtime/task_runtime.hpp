#pragma once
// The task runtime: worker threads that run bridge commands off the main thread, so a
// dialog or a long statement never blocks the window.
//
// Tasks run in lanes, each with workers of its own (started when work comes, up to a
// fixed number per lane): a lane whose tasks block or run long never holds up another.
// A task may carry a deadline: if it is still queued then, it is dropped and its
// `expired` callback runs instead, on the runtime's own watch thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tazu::runtime {

class TaskRuntime {
 public:
  using Clock = std::chrono::steady_clock;

  struct Task {
    std::function<void()> run;
    std::optional<Clock::time_point> deadline;
    std::function<void()> expired;  // runs in place of `run` when the deadline passes first
  };

  /// `workersPerLane`: the most tasks of one lane that run at once.
  explicit TaskRuntime(std::size_t workersPerLane);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  /// Queues a task in the default lane; false once the runtime is closed (the task is dropped).
  bool spawn(std::function<void()> task);
  /// Queues a task in the named lane; false once the runtime is closed.
  bool spawn(std::string_view lane, Task task);

  /// Takes no more tasks; queued and running ones go on.
  void close();
  /// Waits until no task is queued or running, at most `timeout`; true when idle.
  bool waitIdle(Clock::duration timeout);
  /// Closes, runs every queued task to its end, then joins the workers. Idempotent.
  void shutdown();

 private:
  struct Lane {
    std::deque<Task> queue;
    std::vector<std::thread> workers;
    std::size_t waiting = 0;  // workers waiting for a task
    std::size_t running = 0;  // tasks under way
    std::condition_variable ready;
  };

  void work(Lane& lane);
  void watch();
  bool idleLocked() const;

  std::size_t workersPerLane_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
  std::condition_variable changed_;  // a deadline was queued, or the runtime stops
  std::condition_variable idle_;
  bool closed_ = false;
  bool stopping_ = false;
  bool joined_ = false;
  std::thread watcher_;
};

}  // namespace tazu::runtime
