#pragma once
// The GLib main context as the host's main thread.

#include <thread>

#include "runtime/platform.hpp"

namespace tazu::desktop {

/// Queues work on GLib's default main context, which the GTK main loop runs. Work posted
/// from the main thread itself also waits for the next loop iteration, so a caller never
/// re-enters itself.
/// Made on the thread that goes on to run the loop.
class GlibMainThread final : public runtime::MainThread {
 public:
  void post(std::function<void()> work) override { postToLoop(std::move(work)); }
  static void postToLoop(std::function<void()> work);

  /// True on the thread that made this object, the one that runs the GTK main loop.
  bool isCurrent() const { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace tazu::desktop
