/*
 * Checks when ViewRestarts restarts a web view whose content process ended, when it gives up and
 * when it stays silent. Each case feeds a new object a list of end times, since earlier endings
 * affect later answers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/view_restarts.hpp"

namespace tazu::runtime {
namespace {

using Action = ViewRestarts::Action;
using std::chrono::seconds;

TEST(ViewRestarts, RestartsUntilTheViewEndsAgainRightAfterARestart) {
  struct Case {
    const char* name;
    std::vector<int> endings;  // seconds since start at which the content process ends
    std::vector<Action> actions;
  };
  const std::vector<Case> cases = {
      {"one crash", {100}, {Action::Restart}},
      {"crashes far apart", {100, 200, 300}, {Action::Restart, Action::Restart, Action::Restart}},
      {"again at once", {100, 102}, {Action::Restart, Action::GiveUp}},
      {"said once, then silent", {100, 101, 102, 500}, {Action::Restart, Action::GiveUp, Action::Nothing, Action::Nothing}},
      {"at the edge of the quiet time", {100, 105}, {Action::Restart, Action::Restart}},
  };
  for (const auto& c : cases) {
    ViewRestarts restarts(seconds(5));
    // The times are made up and passed in, so no test has to sleep. With 5 seconds of quiet time,
    // endings at 100 and 102 give up, while 100 and 105 restart.
    const auto start = ViewRestarts::Clock::time_point{};
    std::vector<Action> actions;
    for (int at : c.endings) actions.push_back(restarts.processEnded(start + seconds(at)));
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}

}  // namespace
}  // namespace tazu::runtime
