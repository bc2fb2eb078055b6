/*
 * Turns the outcome of the application main into an exit status and builds the application context
 * on a separate thread. An exception is caught and reported in the thread that raised it; the
 * creating thread sees just a success flag after joining. buildContextOnThread then throws its own
 * FatalError, so a failed build can produce two reports, one per thread.
 */
#include "app/start.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace tazu {

void reportFatal(const std::string& thread, const std::string& message) {
  std::fprintf(stderr, "thread '%s' failed: %s\n", thread.c_str(), message.c_str());
  std::fflush(stderr);
}

int startProgram(void (*appMain)(), int argc, char** argv) {
  (void)argc;
  (void)argv;
  try {
    appMain();
    return 0;
  } catch (const std::exception& error) {
    reportFatal("main", error.what());
  } catch (...) {
    reportFatal("main", "unknown error");
  }
  return kFatalExitStatus;
}

namespace {

// Lives on the stack of runOnOwnThread, which joins the thread before it returns, so the pointer
// given to the thread stays valid.
struct ThreadJob {
  const char* name;
  std::function<void()> work;
  bool succeeded = false;
};

void* runThreadJob(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  // Linux accepts at most 15 characters here; "tazu-context" has 12.
  pthread_setname_np(pthread_self(), job->name);
  // An exception leaving a thread's start routine would end the process, so both handlers stay
  // inside it.
  try {
    job->work();
    job->succeeded = true;
  } catch (const std::exception& error) {
    reportFatal(job->name, error.what());
  } catch (...) {
    reportFatal(job->name, "unknown error");
  }
  return nullptr;
}

}  // namespace

bool runOnOwnThread(const char* name, std::size_t stackBytes, std::function<void()> work) {
  ThreadJob job{name, std::move(work)};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, runThreadJob, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    throw FatalError(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_join(thread, nullptr);
  return job.succeeded;
}

std::shared_ptr<const context::AppContext> buildContextOnThread(context::EmbeddedAssetTable assets,
                                                                const ContextBuilder& build) {
  std::optional<context::AppContext> built;
  // Capturing by reference is sound because the call returns after the join, which also makes the
  // thread's write to built visible here.
  const bool succeeded = runOnOwnThread(kContextThreadName, kContextThreadStack, [&] {
    built.emplace(build(std::move(assets)));
  });
  if (!succeeded || !built) throw FatalError("the generated application context failed during its creation");
  return std::make_shared<const context::AppContext>(std::move(*built));
}

}  // namespace tazu
