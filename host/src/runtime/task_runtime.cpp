/*
 * Runs queued tasks on worker threads grouped by lane, while a watch thread drops tasks whose
 * deadline passes in the queue. One mutex guards the lanes, their counts and the stop flags; tasks
 * and expiry callbacks run with it released, so they may call spawn. shutdown first lets the
 * workers drain their queues and joins them, and only then ends the watch thread, so deadlines
 * still count during the drain.
 */
#include "runtime/task_runtime.hpp"

#include <algorithm>

namespace tazu::runtime {

TaskRuntime::TaskRuntime(std::size_t workersPerLane)
    : workersPerLane_(workersPerLane == 0 ? 1 : workersPerLane), watcher_([this] { watch(); }) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::function<void()> task) { return spawn({}, Task{std::move(task), std::nullopt, {}}); }

bool TaskRuntime::spawn(std::string_view name, Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto it = lanes_.find(name);
  if (it == lanes_.end()) it = lanes_.emplace(std::string(name), std::make_unique<Lane>()).first;
  Lane& lane = *it->second;
  const bool timed = task.deadline.has_value();
  lane.queue.push_back(std::move(task));
  // Waiting workers can take one task each, and one just notified still counts as waiting until it
  // wakes. With 1 waiting and 2 queued, 2 > 1 starts another worker if the lane has room;
  // otherwise one is notified.
  if (lane.queue.size() > lane.waiting && lane.workers.size() < workersPerLane_) {
    lane.workers.emplace_back([this, &lane] { work(lane); });
  } else {
    lane.ready.notify_one();
  }
  if (timed) changed_.notify_all();
  return true;
}

void TaskRuntime::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool TaskRuntime::idleLocked() const {
  return std::all_of(lanes_.begin(), lanes_.end(),
                     [](const auto& entry) { return entry.second->queue.empty() && entry.second->running == 0; });
}

bool TaskRuntime::waitIdle(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return idleLocked(); });
}

// Must not run on a worker or on the watch thread, since a thread cannot join itself.
void TaskRuntime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (joined_) return;
    closed_ = true;
    stopping_ = true;
    for (auto& [name, lane] : lanes_) lane->ready.notify_all();
  }
  // No lane is added once closed, so the map can be walked without the lock.
  for (auto& [name, lane] : lanes_) {
    for (auto& worker : lane->workers) {
      if (worker.joinable()) worker.join();
    }
  }
  {
    std::lock_guard lock(mutex_);
    joined_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void TaskRuntime::work(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++lane.waiting;
    lane.ready.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
    --lane.waiting;
    if (lane.queue.empty()) return;  // stopping, and nothing left to run
    Task task = std::move(lane.queue.front());
    lane.queue.pop_front();
    ++lane.running;
    lock.unlock();
    task.run();
    // Destroys what the task captured before it stops counting as running, and without the lock,
    // so waitIdle cannot report idle while these captures live.
    task = {};
    lock.lock();
    --lane.running;
    if (idleLocked()) idle_.notify_all();
  }
}

void TaskRuntime::watch() {
  std::unique_lock lock(mutex_);
  while (!joined_) {
    // Drop the queued tasks whose deadline has passed; find the next deadline.
    const auto now = Clock::now();
    std::vector<std::function<void()>> expired;
    std::optional<Clock::time_point> next;
    for (auto& [name, lane] : lanes_) {
      auto& queue = lane->queue;
      for (auto it = queue.begin(); it != queue.end();) {
        if (it->deadline && *it->deadline <= now) {
          expired.push_back(std::move(it->expired));
          it = queue.erase(it);
        } else {
          if (it->deadline && (!next || *it->deadline < *next)) next = it->deadline;
          ++it;
        }
      }
    }
    if (!expired.empty()) {
      const bool idle = idleLocked();
      lock.unlock();
      for (auto& callback : expired) {
        if (callback) callback();
      }
      lock.lock();
      if (idle) idle_.notify_all();
      // The lock was released for the callbacks, so the queues and the time may have changed: scan
      // again before sleeping.
      continue;
    }
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace tazu::runtime
