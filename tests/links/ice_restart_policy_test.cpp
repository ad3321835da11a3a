// The ICE rule fed with state sequences: two restarts after "failed", then
// giving up; a restart on every "disconnected", even past the limit; and a
// connection in between forgetting the restarts spent.
#include "client/links/ice_restart_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessaryn::client {
namespace {

using S = IceConnectionState;
using A = IceRestartPolicy::Action;

struct Step {
  S state;
  A action;
  int count;  // restart count after the step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const Case kCases[] = {
    {"third failure gives up",
     {{S::Checking, A::None, 0},
      {S::Failed, A::Restart, 1},
      {S::Failed, A::Restart, 2},
      {S::Failed, A::GiveUp, 2}}},
    {"connection in between starts the count again",
     {{S::Failed, A::Restart, 1},
      {S::Failed, A::Restart, 2},
      {S::Connected, A::Connected, 0},
      {S::Failed, A::Restart, 1},
      {S::Completed, A::Connected, 0},
      {S::Failed, A::Restart, 1},
      {S::Failed, A::Restart, 2},
      {S::Failed, A::GiveUp, 2}}},
    {"every disconnection restarts, past the limit too",
     {{S::Disconnected, A::Restart, 1},
      {S::Disconnected, A::Restart, 2},
      {S::Disconnected, A::Restart, 3},
      {S::Failed, A::GiveUp, 3}}},
    {"disconnections count towards the failure limit",
     {{S::Disconnected, A::Restart, 1}, {S::Failed, A::Restart, 2}, {S::Failed, A::GiveUp, 2}}},
    {"other states change nothing",
     {{S::New, A::None, 0}, {S::Failed, A::Restart, 1}, {S::Checking, A::None, 1}, {S::Closed, A::None, 1}}},
};

TEST(IceRestartPolicy, FollowsEachStateSequence) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IceRestartPolicy policy;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      EXPECT_EQ(policy.onState(step.state), step.action) << "step " << i;
      EXPECT_EQ(policy.restartCount(), step.count) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace tessaryn::client
