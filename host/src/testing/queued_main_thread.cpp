/*
 * Hands work from posting threads to the thread that calls runOne or runUntil, through a deque
 * guarded by a mutex and a condition variable.
 */
#include "testing/queued_main_thread.hpp"

namespace tazu::runtime {

void QueuedMainThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  ready_.notify_one();
}

bool QueuedMainThread::runOne(std::chrono::milliseconds timeout) {
  std::function<void()> work;
  {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs after the lock is released, so the work itself may call post() without deadlock.
  work();
  return true;
}

bool QueuedMainThread::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checks once more at the deadline, since the last piece of work may have completed the
    // condition.
    if (left.count() <= 0) return done();
    runOne(left);
  }
  return true;
}

}  // namespace tazu::runtime
