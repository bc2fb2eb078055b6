#pragma once
// How the process starts and how start-up fails: the start routine that runs the
// application main and turns a fatal error into exit status 101, and the thread with a
// large stack on which the application context is built.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "context/app_context.hpp"

namespace tazu {

/// Exit status of a process whose start-up failed.
inline constexpr int kFatalExitStatus = 101;

/// A failure that ends the process: the start routine reports it on standard error and
/// exits with status 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Writes a fatal error report for the named thread to standard error.
void reportFatal(const std::string& thread, const std::string& message);

/// The runtime's start routine: runs `appMain` on the calling (main) thread and returns
/// the process's exit status: 0 when it returns, 101 when it ends in a fatal error.
/// The program defines no options, so the arguments are only kept.
int startProgram(void (*appMain)(), int argc, char** argv);

/// Stack of the context thread: 8 MiB.
inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;
inline constexpr const char* kContextThreadName = "tazu-context";

/// Runs `work` on a new thread with the given name and stack size and waits for it.
/// Throws FatalError "unable to create thread with 8MiB stack: <system error>" when the
/// thread cannot be started. An exception that leaves `work` is reported as that
/// thread's fatal error and makes this return false.
bool runOnOwnThread(const char* name, std::size_t stackBytes, std::function<void()> work);

using ContextBuilder = std::function<context::AppContext(context::EmbeddedAssetTable)>;

/// Moves the embedded-file record to the context thread, builds the application context
/// there and hands it back. A failure there ends start-up with the context-failure line.
std::shared_ptr<const context::AppContext> buildContextOnThread(context::EmbeddedAssetTable assets,
                                                                const ContextBuilder& build);

}  // namespace tazu
