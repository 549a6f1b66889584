// The caller's environment around a whole in-process run of the server host
// over the stub application: the immutable lanes hide every inherited
// "QORV_" variable but the drain marker's from the application, the launch
// environment appears only during the run, and the caller's variables come
// back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qorv_entry_abi/entry_point.h"
#include "qorv_headless/environment_scope.h"
#include "qorv_headless/headless_host.h"
#include "qorv_server/launch.h"
#include "qorv_testing/environment.h"
#include "stub_server_application.h"

extern char** environ;

namespace qorv_headless {
namespace environment_scope_test {
namespace {

using qorv_headless_testing::journal;
namespace flags = qorv_server::launch::flags;

std::vector<std::string> qorv_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QORV_", 5) == 0) entries.emplace_back(*e);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct RunOutcome {
  int status;
  std::string out;
  std::string err;
};

RunOutcome run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "Skelvarn");
  qorv_entry_abi::EntryConstructor constructor;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = qorv_entry_abi::run_product_entry<qorv_headless_testing::StubServerApplication>(
      arguments, qorv_entry_abi::kHeadlessDescriptor, constructor, nullptr, nullptr, &qorvRunHeadlessV1);
  RunOutcome outcome{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return outcome;
}

class EnvironmentScope : public testing::Test {
 protected:
  void SetUp() override {
    journal.reset();
    journal.raise_in_update_at = 1;  // the first update ends the run as a terminate signal would
    env_.set_home(home_.path());
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "QORV_", 5) == 0) inherited_.push_back(std::string(*e, std::strchr(*e, '=') - *e));
    }
    for (const std::string& name : inherited_) env_.unset(name);
  }

  qorv_testing::ScratchDirectory home_;
  qorv_testing::ScopedEnvironment env_;
  std::vector<std::string> inherited_;
};

TEST_F(EnvironmentScope, AConfigurationRunSeesOnlyTheLaunchEnvironmentAndTheCallerGetsItsOwnBack) {
  env_.set("QORV_FOO", "bar=baz");
  env_.set("QORV_EMPTY", "");
  env_.set("QORV_ROCKET_SMOKE", "1");
  env_.set("QORV_LOBBY_SCENARIO", "ready-team-v1");
  // The worker's drain marker stays (no marker there: admission open); a
  // longer name that merely begins like it does not.
  const std::string marker = home_ / "drain";
  env_.set("QORV_GAME_SERVER_DRAIN_REQUEST_PATH", marker);
  env_.set("QORV_GAME_SERVER_DRAIN_REQUEST_PATH_OLD", "/tmp/old-drain");
  // Read before isolation in a plain lane; ignored by the immutable ones.
  env_.set("QORV_HEADLESS_SCRIPTED_PILOT_SEED", "12");
  const std::string population = home_ / "population.json";
  env_.set("COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH", population);
  journal.population_status = 0;
  const std::vector<std::string> before = qorv_entries();

  const RunOutcome outcome = run({"--config", "community-server.json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> seen = journal.environment;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"QORV_GAME_SERVER_DRAIN_REQUEST_PATH=" + marker, "QORV_HEADLESS=1"}));
  EXPECT_EQ(journal.admission_switches, 1);
  ASSERT_TRUE(journal.launch.has_value());
  EXPECT_EQ(journal.launch->flags, flags::kCommunityConfig);
  EXPECT_FALSE(journal.launch->lobby_scenario.has_value());

  EXPECT_EQ(qorv_entries(), before);
  EXPECT_EQ(std::getenv("QORV_HEADLESS"), nullptr);
  EXPECT_STREQ(std::getenv("COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH"), population.c_str());
  EXPECT_TRUE(std::filesystem::exists(population));
  EXPECT_NE(outcome.out.find("[headless] immutable community configuration bound exactPackage=false\n"),
            std::string::npos);
  EXPECT_TRUE(outcome.out.ends_with("[headless] shutdown complete\n")) << outcome.out;
}

TEST_F(EnvironmentScope, ACallerWhoSetTheLaunchVariablesHasThemBackUnchanged) {
  env_.set("QORV_HEADLESS", "caller");
  env_.set("QORV_NETWORK_PILOT_METRICS", "0");
  const std::vector<std::string> before = qorv_entries();
  const RunOutcome outcome = run({"--config", "c.json", "--network-pilot-metrics"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(journal.environment, (std::vector<std::string>{"QORV_HEADLESS=1", "QORV_NETWORK_PILOT_METRICS=1"}));
  EXPECT_EQ(qorv_entries(), before);
}

// Validation runs are isolated like the configuration lanes: inherited
// harness switches neither reach the launch record nor fail the start.
TEST_F(EnvironmentScope, AValidationRunIgnoresInheritedHarnessSwitches) {
  env_.set("QORV_ROCKET_SMOKE", "1");
  env_.set("QORV_BOT_PARITY_ACCEPTANCE", "1");
  env_.set("QORV_WEAPON_EVENT_LOGS", "1");
  env_.set("QORV_LOBBY_SCENARIO", "ready-team-v1");
  env_.set("QORV_COMBAT_STRESS", "power-grid-ai-v2");
  env_.set("QORV_HEADLESS_SCRIPTED_PILOT_SEED", "7");
  env_.set("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "nonsense");
  const std::vector<std::string> before = qorv_entries();

  const RunOutcome outcome = run({"--validate-config", "community-server.json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(journal.environment, std::vector<std::string>{"QORV_HEADLESS=1"});
  ASSERT_TRUE(journal.launch.has_value());
  EXPECT_EQ(journal.launch->flags, flags::kCommunityConfig | flags::kValidateOnly);
  EXPECT_EQ(journal.updates, 0);
  EXPECT_EQ(qorv_entries(), before);
  // A validation run stops after the start: no readiness, no drive loop.
  EXPECT_EQ(outcome.out.find("[headless] ready."), std::string::npos);
  EXPECT_TRUE(outcome.out.ends_with("[headless] shutdown complete\n")) << outcome.out;
}

TEST_F(EnvironmentScope, TooManyVariablesEndTheRunWithoutAMessageAndTouchNothing) {
  for (int i = 0; i < 1025; ++i) env_.set("QORV_MANY_" + std::to_string(i), "x");
  const std::vector<std::string> before = qorv_entries();
  const RunOutcome outcome = run({"--config", "c.json"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(journal.launch.has_value());
  EXPECT_EQ(qorv_entries(), before);

  // 1,024 are kept, and the runtime slot of the refused run was released.
  env_.unset("QORV_MANY_0");
  const RunOutcome second = run({"--config", "c.json"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(qorv_entries().size(), 1024u);
}

TEST(EnvironmentSave, RefusesMoreThanOneMebibyteInAll) {
  qorv_testing::ScopedEnvironment env;
  for (char** e = environ; *e != nullptr;) {
    if (std::strncmp(*e, "QORV_", 5) == 0) {
      env.unset(std::string(*e, std::strchr(*e, '=') - *e));
      e = environ;
    } else {
      ++e;
    }
  }
  // Each entry takes its name, "=", the value and a terminator: 1,048 bytes.
  const std::string value(1048 - std::strlen("QORV_BIG_0000=") - 1, 'v');
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "QORV_BIG_%04d", i);
    env.set(name, value);
  }
  HeadlessSavedEnvironment saved;
  ASSERT_TRUE(headlessEnvironmentScopeSave(saved));  // 1,048,000 bytes
  EXPECT_EQ(saved.count, 1000u);
  EXPECT_EQ(saved.bytes, 1048000u);
  headlessEnvironmentScopeDiscard(saved);
  env.set("QORV_BIG_9999", std::string(600, 'v'));  // 1,048,000 + 615 is above the limit
  EXPECT_FALSE(headlessEnvironmentScopeSave(saved));
  EXPECT_EQ(saved.count, 0u);
  env.unset("QORV_BIG_9999");
  env.set("QORV_HUGE", std::string(kMaxSavedBytes, 'h'));
  EXPECT_FALSE(headlessEnvironmentScopeSave(saved));
}

}  // namespace
}  // namespace environment_scope_test
}  // namespace qorv_headless
