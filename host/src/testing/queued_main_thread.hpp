#pragma once
// A main thread for programs without a window (the headless bridge harness, tests,
// benchmarks): post() queues work from any thread, and the thread that owns the
// queue runs it in its own loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/platform.hpp"

namespace tazu::runtime {

class QueuedMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override;

  /// Runs queued work until `done()` holds or the timeout passes; true when done.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  /// Waits for one piece of work and runs it; false when none came in time.
  bool runOne(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tazu::runtime
