// The start routine and the context thread: exit statuses and fatal reports of start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/run.hpp"
#include "app/start.hpp"

namespace tazu {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(StartProgram, ExitStatusIsZeroWhenTheMainReturnsAnd101WhenItFails) {
  // The unary plus turns a lambda without captures into a plain function pointer.
  EXPECT_EQ(startProgram(+[] {}, 0, nullptr), 0);

  CaptureStderr();
  EXPECT_EQ(startProgram(+[] { throw FatalError("Failed to setup app: no window"); }, 0, nullptr), 101);
  EXPECT_EQ(GetCapturedStderr(), "thread 'main' failed: Failed to setup app: no window\n");

  CaptureStderr();
  // An int carries no message, so only the fixed start of the report is checked. It also shows
  // that exceptions not derived from std::exception are caught.
  EXPECT_EQ(startProgram(+[] { throw 42; }, 0, nullptr), 101);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("thread 'main' failed"));
}

TEST(ContextThread, RunsWithAnEightMebibyteStackUnderItsOwnName) {
  // The thread writes both locals by reference and they are read right after the call, so
  // runOnOwnThread has to wait for the body to end before it returns.
  std::size_t stack = 0;
  char name[32] = {};
  ASSERT_TRUE(runOnOwnThread(kContextThreadName, kContextThreadStack, [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Deep enough to overflow a 1 MiB stack, not an 8 MiB one.
    volatile char deep[4 * 1024 * 1024];
    deep[0] = 1;
    deep[sizeof deep - 1] = deep[0];
  }));
  // At least 8 MiB, since the system may round a stack size up.
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
  EXPECT_STREQ(name, "tazu-context");
}

TEST(ContextThread, AThreadThatCannotStartIsFatal) {
  try {
    // A request for 2^62 bytes cannot be met. The message names 8MiB all the same: that text is
    // fixed and does not follow the size asked for.
    runOnOwnThread("tazu-context", std::size_t{1} << 62, [] {});  // no such stack
    FAIL() << "expected a fatal error";
  } catch (const FatalError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("unable to create thread with 8MiB stack: "));
  }
}

TEST(ContextThread, AFailedBuildReportsOnItsThreadThenEndsStartUp) {
  CaptureStderr();
  try {
    // The failure is reported twice: the thread prints the cause to stderr, and the caller gets a
    // FatalError with a general text that leaves the cause out.
    buildContextOnThread({}, [](context::EmbeddedAssetTable) -> context::AppContext {
      throw context::ContextError("the version does not parse");
    });
    // Ends the capture before FAIL, so that later output is not swallowed.
    GetCapturedStderr();
    FAIL() << "expected a fatal error";
  } catch (const FatalError& error) {
    EXPECT_EQ(GetCapturedStderr(), "thread 'tazu-context' failed: the version does not parse\n");
    EXPECT_STREQ(error.what(), "the generated application context failed during its creation");
  }
}

TEST(ContextThread, TheBuiltContextComesBackToTheCaller) {
  const auto app = buildContextOnThread({}, [](context::EmbeddedAssetTable assets) {
    return context::buildAppContext(std::move(assets));
  });
  // The context is built on the other thread but owned by the caller once that thread has ended.
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->identity().identifier, "com.tazu.app");
  EXPECT_EQ(app->mainWindow().title, "Tazu");
}

TEST(RunProcedure, RegistersTheDialogFileSystemAndSqlBridgesInThatOrder) {
  const runtime::HostBuilder builder = makeHostBuilder();
  EXPECT_EQ(builder.bridgeNames(), (std::vector<std::string>{"dialog", "fs", "sql"}));
  EXPECT_EQ(builder.invokeKey().size(), 20u);
  // Each builder makes a key of its own, so a key from one does not fit another.
  EXPECT_NE(makeHostBuilder().invokeKey(), builder.invokeKey());
}

}  // namespace
}  // namespace tazu
