/*
 * Checks how TaskRuntime runs tasks on named lanes with a limited number of workers, and how it
 * expires, drains and refuses them. A Gate holds workers inside a task, so that later tasks on the
 * same lane have to queue while the test looks on. Results come back through promises, atomics or
 * a vector under a mutex. Tasks refer to locals of their test, so the tests drain the runtime with
 * waitIdle or shutdown, or wait for the task's own answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/task_runtime.hpp"

namespace tazu::testing {
namespace {

using runtime::TaskRuntime;
using namespace std::chrono_literals;

/// A gate that blocked tasks wait at until the test opens it.
class Gate {
 public:
  // The predicate lets a task through that arrives after the gate was opened, and sends one that
  // wakes without cause back to waiting.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      // Changing the flag under the mutex keeps a waiter from missing the notice between its check
      // and its sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(TaskRuntime, ABlockedLaneHoldsUpNoOtherLane) {
  TaskRuntime tasks(2);
  Gate gate;
  std::atomic<int> blocked = 0;
  // With two workers, two of the five tasks reach the gate and three stay queued.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(tasks.spawn("sql", {[&] {
                                      ++blocked;
                                      gate.wait();
                                    },
                                    std::nullopt,
                                    {}}));
  }
  std::promise<std::thread::id> other;
  ASSERT_TRUE(tasks.spawn("app", {[&] { other.set_value(std::this_thread::get_id()); }, std::nullopt, {}}));
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
  // Gives a third task time to start, should the lane wrongly allow it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(blocked, 2) << "a lane runs at most its number of workers at once";
  EXPECT_FALSE(tasks.waitIdle(10ms));
  gate.open();
  // The tasks refer to `gate` and `blocked`, which are destroyed before `tasks`, so they have to
  // finish here.
  EXPECT_TRUE(tasks.waitIdle(10s));
  EXPECT_EQ(blocked, 5);
}

TEST(TaskRuntime, AQueuedTaskPastItsDeadlineExpiresInsteadOfRunning) {
  TaskRuntime tasks(1);
  Gate gate;
  ASSERT_TRUE(tasks.spawn("sql", {[&] { gate.wait(); }, std::nullopt, {}}));
  std::promise<std::string> outcome;
  // Taken before the spawn, so the 200 ms measured below cannot come out short.
  const auto queued = TaskRuntime::Clock::now();
  // Only one of the two callbacks may run: a second set_value on the same promise would throw.
  ASSERT_TRUE(tasks.spawn("sql", {[&] { outcome.set_value("ran"); }, queued + 200ms,
                                  [&] { outcome.set_value("expired"); }}));
  auto answer = outcome.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the expiry must not wait for a worker";
  EXPECT_EQ(answer.get(), "expired");
  EXPECT_GE(TaskRuntime::Clock::now() - queued, 200ms);
  gate.open();

  // A task that gets a worker in time runs.
  std::promise<std::string> second;
  ASSERT_TRUE(tasks.spawn("sql", {[&] { second.set_value("ran"); }, TaskRuntime::Clock::now() + 10s,
                                  [&] { second.set_value("expired"); }}));
  EXPECT_EQ(second.get_future().get(), "ran");
}

TEST(TaskRuntime, ShutdownRunsWhatIsQueuedAndThenRefuses) {
  std::vector<int> ran;
  std::mutex mutex;
  TaskRuntime tasks(1);
  for (int i = 0; i < 20; ++i) {
    tasks.spawn([&, i] {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
  }
  tasks.shutdown();
  // Read without the mutex, as shutdown returns only after the queued tasks have run.
  EXPECT_EQ(ran.size(), 20u);
  EXPECT_FALSE(tasks.spawn([] {}));
  tasks.shutdown();
}

TEST(TaskRuntime, CloseRefusesNewTasksButLetsQueuedOnesRun) {
  TaskRuntime tasks(1);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) tasks.spawn([&] { ++ran; });
  tasks.close();
  EXPECT_FALSE(tasks.spawn([&] { ++ran; }));
  EXPECT_TRUE(tasks.waitIdle(10s));
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace tazu::testing
