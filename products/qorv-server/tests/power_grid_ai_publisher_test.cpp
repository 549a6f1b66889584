// The headless soak publisher over a recording runtime: the emulated lobby's
// tick modes, the pace of its lines and its bounded rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_server/power_grid_ai_acceptance.h"
#include "recording_runtime.h"
#include "spy_host.h"

namespace power_grid_ai_publisher_test {
namespace {

using namespace qorv_server::power_grid_ai_acceptance;
using qorv_runtime::PowerGridAiCheckpoint;
using qorv_runtime::PowerGridAiEvidence;
using qorv_runtime::TickMode;

// One tick at 60 a second, so an update with the default delta runs one tick: the first test makes
// 700 updates and finds 700 tick modes.
constexpr float kTick = 1.0f / 60.0f;

// Drives a headless publisher against a runtime whose evidence is scripted by tick number. A tick
// puts its scripted evidence into the runtime, the publication that follows turns it into log
// lines, and SpyHost keeps those lines for lines() to check. Runtime and publisher get the same
// seed, 24024, and the same length of 1200 ticks.
struct Soak {
  Soak() {
    // The script is reached through a free function and outlives a single test, so it is reset
    // before the runtime is built on it. Without this, evidence scripted by an earlier test could
    // play again here.
    server_test::reset_runtime_script();
    runtime = std::make_unique<server_test::RecordingRuntime>(server_test::runtime_script(), std::nullopt);
    EXPECT_TRUE(runtime->initialize());
    EXPECT_TRUE(runtime->install_power_grid_ai_acceptance(24024, 1200));
  }
  server_test::RuntimeScript& script() { return server_test::runtime_script(); }
  // One server update: the runtime's ticks, then the publication.
  void update(float delta = kTick) {
    // The ticks come first so that evidence from this update's tick can be published in the same
    // update. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(publisher.update_headless_runtime(host, *runtime, delta));
    ASSERT_TRUE(publisher.publish_runtime(host, *runtime));
  }
  // Returns the messages in the order they were logged, and checks category and level of the whole
  // log again on each call.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      EXPECT_EQ(line.category, "power-grid-ai");
      EXPECT_EQ(line.level, 1u);
      out.push_back(line.message);
    }
    return out;
  }

  server_test::SpyHost host;
  std::unique_ptr<server_test::RecordingRuntime> runtime;
  PowerGridAiPublisher publisher = PowerGridAiPublisher::headless(24024, 1200);
};

// The hash bytes are all 0xAB, so the expected text of a hash is simply "ab" repeated.
std::unique_ptr<PowerGridAiCheckpoint> checkpoint_at(std::uint32_t tick, bool final) {
  auto c = std::make_unique<PowerGridAiCheckpoint>();
  c->tick = tick;
  c->final = final;
  c->updated_bots = 24;
  c->state_hash.fill(0xAB);
  return c;
}

// The boundaries are inclusive: ticks 1 to 237 are halted, 238 to 660 (423 ticks) are physical
// only, and 661 to 700 are active.
TEST(PowerGridAiPublisher, TheLobbyHaltsThenCountsDownThenPlaysFromTick661) {
  Soak soak;
  for (int i = 0; i < 700; ++i) soak.update();
  const auto& modes = soak.script().tick_modes;
  ASSERT_EQ(modes.size(), 700u);
  for (std::size_t tick = 1; tick <= modes.size(); ++tick) {
    const TickMode expected = tick <= 237 ? TickMode::Halted : tick <= 660 ? TickMode::PhysicalOnly : TickMode::Active;
    // Ticks count from 1 and the recorded modes from 0, hence the minus one.
    ASSERT_EQ(modes[tick - 1], expected) << "tick " << tick;
  }
}

TEST(PowerGridAiPublisher, AnUpdateOfFiftyMillisecondsRunsTwoTicks) {
  Soak soak;
  // 0.05 s is about three ticks of 1/60 s. Two are run and the third, about 0.0167 s, stays in the
  // accumulator.
  soak.update(0.05f);
  EXPECT_EQ(soak.runtime->last_update().ticks_run, 2);
  EXPECT_NEAR(soak.runtime->last_update().accumulator_seconds, 1.0 / 60.0, 1e-6);
  // The call goes to the publisher directly because Soak::update() asserts success, and here the
  // runtime's refusal must come back with its text and its own code.
  const auto nan = soak.publisher.update_headless_runtime(soak.host, *soak.runtime, std::nanf(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(message(nan.error()), "runtime delta must be finite and non-negative");
  EXPECT_EQ(update_code(nan.error()), 2u) << "a runtime error keeps the runtime's code";
}

TEST(PowerGridAiPublisher, EachLineWaitsOneUpdateBehindTheOneBeforeIt) {
  Soak soak;
  // The soak's own tick count starts at lobby tick 661, the first active one. Its ticks 600 and
  // 1200 are therefore scripted at 661 + 600 = 1261 and 661 + 1200 = 1861.
  soak.script().evidence_after_tick[661].push_back(PowerGridAiEvidence::armed(24024, 1200));
  soak.script().evidence_after_tick[1261].push_back(PowerGridAiEvidence::of(checkpoint_at(600, false)));
  soak.script().evidence_after_tick[1861].push_back(PowerGridAiEvidence::of(checkpoint_at(1200, true)));
  for (int i = 0; i < 661; ++i) soak.update();
  ASSERT_EQ(soak.lines().size(), 1u) << "the armed line is written in the update of its tick";
  EXPECT_EQ(soak.lines()[0],
            "[power-grid-ai] armed scenario=power-grid-ai-v2 seed=24024 arena=rift-crucible ticks=1200 teamA=12 "
            "teamB=12 bots=24 controllerMode=production organic=1 interventions=0");
  // Brings the total to 1261 updates. The last one takes in the checkpoint but writes nothing; its
  // two rows go out one at a time in updates 1262 and 1263.
  for (int i = 661; i < 1261; ++i) soak.update();
  EXPECT_EQ(soak.lines().size(), 1u) << "the checkpoint's rows wait";
  EXPECT_EQ(soak.publisher.pending_rows(), 2u);
  soak.update();
  ASSERT_EQ(soak.lines().size(), 2u);
  EXPECT_TRUE(soak.lines()[1].starts_with(
      "[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=600 final=0 bots=24 "));
  soak.update();
  ASSERT_EQ(soak.lines().size(), 3u);
  std::string ab;
  // The hash has 32 bytes, printed as 64 hex digits.
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(soak.lines()[2], "[power-grid-ai] sample tick=600 stateHash=" + ab);
  // These 599 updates end at number 1862, one after the final checkpoint came in, so its
  // checkpoint line is out and its second row is still to come.
  for (int i = 1264; i <= 1862; ++i) soak.update();  // the final checkpoint's tick is 1861
  ASSERT_EQ(soak.lines().size(), 4u);
  EXPECT_TRUE(soak.lines()[3].find("tick=1200 final=1") != std::string::npos);
  // For a final checkpoint the second row is the completion instead of a sample line.
  soak.update();
  ASSERT_EQ(soak.lines().size(), 5u);
  const std::string complete = soak.lines()[4];
  EXPECT_TRUE(complete.starts_with("[power-grid-ai] complete tick=1200 stateHash=abab")) << complete;
  // A headless soak has no client ledgers, yet their fields are still printed, as zeros, so the
  // line keeps the same keys.
  for (const char* part : {" audioAvailable=0 audioObservedFrames=0", " presentationAvailable=0 ",
                           " networkBudgetAvailable=0 ", " networkEventHighWater=0"}) {
    EXPECT_NE(complete.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(complete.ends_with("networkEventCapacity=0 networkEventHighWater=0"));
  soak.update();
  EXPECT_EQ(soak.lines().size(), 5u) << "nothing after the completion";
}

TEST(PowerGridAiPublisher, ACheckpointMeetingAPendingRowIsRefused) {
  Soak soak;
  // Checkpoints on neighbouring ticks cannot both be taken: tick 1 leaves two rows waiting, and
  // they are not yet out when tick 2 brings the next checkpoint.
  soak.script().evidence_after_tick[1].push_back(PowerGridAiEvidence::of(checkpoint_at(600, false)));
  soak.script().evidence_after_tick[2].push_back(PowerGridAiEvidence::of(checkpoint_at(1200, false)));
  soak.update();
  // The two halves of update() are called by hand because the publication is expected to fail.
  ASSERT_TRUE(soak.publisher.update_headless_runtime(soak.host, *soak.runtime, kTick));
  const auto refused = soak.publisher.publish_runtime(soak.host, *soak.runtime);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI publication rows exceeded bounded capacity");
  EXPECT_EQ(update_code(refused.error()), 87u);
}

TEST(PowerGridAiPublisher, AnArmedEntryWithoutAnArenaIsRefused) {
  Soak soak;
  // The armed line prints the runtime's arena id, so without one the publication fails instead of
  // writing a line with a gap.
  soak.script().arena_id.reset();
  soak.script().evidence_after_tick[1].push_back(PowerGridAiEvidence::armed(24024, 1200));
  ASSERT_TRUE(soak.publisher.update_headless_runtime(soak.host, *soak.runtime, kTick));
  const auto refused = soak.publisher.publish_runtime(soak.host, *soak.runtime);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI arena identity is missing");
}

TEST(PowerGridAiPublisher, ErrorsKeepTheirTextsAndCodes) {
  using Error = PowerGridAiPublisherError;
  EXPECT_EQ(update_code(Error::of(Error::Kind::LifecycleUnavailable)), 88u);
  EXPECT_EQ(update_code(Error::of(Error::Kind::Mapping)), 88u);
  EXPECT_EQ(message(Error::of(Error::Kind::LifecycleUnavailable)), "power-grid AI headless lifecycle is unavailable");
  // An acceptance error shows the gate's own text without a prefix and always maps to 87, unlike a
  // runtime error, whose code depends on its kind.
  Error acceptance = Error::of(Error::Kind::Acceptance);
  acceptance.acceptance =
      qorv_runtime::PowerGridAiAcceptanceError::gate_failed(qorv_runtime::PowerGridAiGateFailure::NoFiringBand);
  EXPECT_EQ(message(acceptance), "no structure attacker reached its firing band");
  EXPECT_EQ(update_code(acceptance), 87u);
  Error runtime = Error::of(Error::Kind::RuntimeUpdate);
  runtime.runtime = {qorv_server::RuntimeErrorKind::BotWorld, "bot world failed"};
  EXPECT_EQ(update_code(runtime), 13u);
  Error log = Error::of(Error::Kind::HostLog);
  // The status is stored unsigned, so -4 is held as 4294967292; the message must turn it back into
  // a signed number.
  log.host_log = {qorv_host_api::HostLogWriteError::Kind::Host,
                  {qorv_host_api::HostLogError::Kind::HostRejected, static_cast<std::uint32_t>(-4)}};
  EXPECT_EQ(message(log), "host rejected the log record with status -4");
  log.host_log = {qorv_host_api::HostLogWriteError::Kind::Host, {qorv_host_api::HostLogError::Kind::Unavailable}};
  EXPECT_EQ(message(log), "host logging is unavailable");
  log.host_log = {qorv_host_api::HostLogWriteError::Kind::InvalidMessage};
  EXPECT_EQ(message(log), "host log message is invalid");
}

TEST(PowerGridAiFormat, TheCheckpointLinePrintsRowsAndAbsentTargets) {
  PowerGridAiCheckpoint c;
  c.tick = 600;
  // Team A's target prints its second value, 17. Team B's is left at its default and prints as -1.
  c.team_a.director_cut_target = {1, 17};
  // tactical_mode 255 stands for no mode and prints as -1. The position is rounded to three
  // decimals, so -0.0005 becomes -0.001 and 123.4567 becomes 123.457.
  c.bots[0] = {.valid_fire_opportunity_ticks = 5,
               .primary_fire_request_ticks = 4,
               .mission_parameter = 17,
               .position = {1.0f, -0.0005f, 123.4567f},
               .spendable_energy_milli = 9000,
               .ship_slot = 0,
               .role = 1,
               .mission_kind = 2,
               .tactical_mode = 255,
               .tactical_flag = 0};
  const std::string line = format::checkpoint(c);
  EXPECT_NE(line.find(" teamADirectorCutTarget=17 teamBDirectorCutTarget=-1 "), std::string::npos);
  // The second row is an untouched bot. It begins with 0 although its index is 1, because the row
  // prints the bot's ship_slot and not its place in the array.
  EXPECT_NE(line.find(" botAttackRows=0:2:17:-1:0:5:4:9000,0:8:0:-1:0:0:0:0,"), std::string::npos) << line;
  EXPECT_NE(line.find(" botPositionRows=0:1.000:-0.001:123.457,0:0.000:0.000:0.000,"), std::string::npos) << line;
}

}  // namespace

}  // namespace power_grid_ai_publisher_test
