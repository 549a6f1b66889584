/*
 * Runs the scripted pilot against a spy host that serves as its content source and its log, and
 * checks the controls, counters and lines that result. A pilot logs an armed line when it is
 * created; with a start id it then waits until the host's content holds the matching signal. Each
 * advance adds its time step, finds the place on a fixed route from the time since the start, and
 * turns that and the weapon policy into a control word and a controls record. Strategic states
 * come in by a separate call and decide whether the deployable policy goes on asking for a
 * placement. The last helpers and tests cover the step from the controls record to the protocol's
 * control state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_testing/counting_allocator.h"
#include "spy_host.h"
#include "strategic_states.h"

namespace qorv_server::headless_client {

// Reaches the shot counter, which only a run of two billion cycles would
// bring to its wrap otherwise.
struct ScriptedPilotTestAccess {
  // Sets the counter alone; the elapsed time and the route step stay, so the pilot flies on from
  // where it was.
  static void set_shot_counter(ScriptedPilot& pilot, std::uint32_t value) { pilot.shot_counter_ = value; }
};

}  // namespace qorv_server::headless_client

namespace {

using qorv_server::headless_client::HeadlessClientErrorKind;
using qorv_server::headless_client::HeadlessPilotControls;
using qorv_server::headless_client::ScriptedPilot;
using qorv_server::headless_client::ScriptedPilotConfiguration;
using qorv_server::headless_client::ScriptedPilotTestAccess;
using qorv_server::launch::HeadlessScriptedPilotWeaponPolicy;
using Policy = HeadlessScriptedPilotWeaponPolicy;
using server_test::SpyHost;

constexpr const char* kStartId = "0123456789abcdef0123456789abcdef";
// The exact text that opens the gate of a pilot with this id: a fixed prefix, a colon and the id.
// The tests wrap it in white space or damage it to find the limits of the match.
const std::string kSignal = std::string("qorv-network-pilot-start-v1:") + kStartId;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default seed is even, which matters: the parity of the seed decides to which side the route
// turns and strafes. Creating the pilot already writes the armed line, so the host's log holds one
// line when this returns.
ScriptedPilot make_pilot(SpyHost& host, Policy policy, std::uint32_t seed = 2,
                         std::optional<std::string> start_id = std::nullopt) {
  auto pilot = ScriptedPilot::try_new(host, ScriptedPilotConfiguration{seed, policy, std::move(start_id)});
  EXPECT_TRUE(pilot.has_value());
  return std::move(*pilot);
}

// Passes the host as both content source and log. A failed step is recorded with its message and
// gives neutral controls, so the test carries on instead of reading a missing value. The defaults
// put player 1 in the first team, with the other team starting at 12.
HeadlessPilotControls step(ScriptedPilot& pilot, SpyHost& host, float dt, std::uint8_t own = 1,
                           std::uint8_t base = 12) {
  auto controls = pilot.advance(host, host, own, base, dt);
  EXPECT_TRUE(controls.has_value()) << (controls ? "" : message(controls.error()));
  return controls ? *controls : HeadlessPilotControls{};
}

// The value of `key` in a key=value line.
std::string field(const std::string& line, const std::string& key) {
  // The leading blank keeps one key from matching the tail of another: "elapsed_ms" must not find
  // "waiting_elapsed_ms", nor "samples" find "yaw_left_samples".
  const std::string needle = " " + key + "=";
  const auto at = line.find(needle);
  if (at == std::string::npos) return "<missing>";
  const auto from = at + needle.size();
  // For the last field there is no blank to find, so the length is npos less the start, and substr
  // cuts it to the end of the line.
  return line.substr(from, line.find(' ', from) - from);
}

TEST(ScriptedPilotRoute, OneStepFromTheStartGivesTheWordOfItsPhaseAndPolicy) {
  // The launch (-2) lasts until 0.5 s and the settling (-1) until 2 s; then eight steps of 0.25 s
  // repeat every 2 s. At 3.5 s that gives (3.5 - 2) / 0.25 = step 6. The word adds up single bits:
  // 0x90 at step 6 is the strafe right 0x10 with the fire 0x80, and an odd seed turns it into
  // 0x88, strafe left with fire. The beam times lie just beside 0.65, 0.9 and 2.1 because these
  // have no exact binary value.
  const struct {
    const char* name;
    Policy policy;
    std::uint32_t seed;
    float elapsed;
    std::int8_t route_step;
    std::uint16_t word;
  } cases[] = {
      {"launch", Policy::PeriodicPrimaryFireOnly, 2, 0.49f, -2, 0x61},
      {"settle begins", Policy::PeriodicPrimaryFireOnly, 2, 0.5f, -1, 0},
      {"cycle begins", Policy::PeriodicPrimaryFireOnly, 2, 2.0f, 0, 0x2},
      {"still step 0", Policy::PeriodicPrimaryFireOnly, 2, 2.24f, 0, 0x2},
      {"step 1", Policy::PeriodicPrimaryFireOnly, 2, 2.25f, 1, 0x4},
      {"step 4: strafe left with thrust", Policy::PeriodicPrimaryFireOnly, 2, 3.0f, 4, 0x28},
      {"step 6 fires", Policy::PeriodicPrimaryFireOnly, 2, 3.5f, 6, 0x90},
      {"next cycle", Policy::PeriodicPrimaryFireOnly, 2, 4.0f, 0, 0x2},
      {"odd seed, step 0 yaws right", Policy::PeriodicPrimaryFireOnly, 3, 2.0f, 0, 0x4},
      {"odd seed, step 4 strafes right", Policy::PeriodicPrimaryFireOnly, 3, 3.0f, 4, 0x30},
      {"odd seed, step 6", Policy::PeriodicPrimaryFireOnly, 3, 3.5f, 6, 0x88},
      {"infinite time is step 7", Policy::PeriodicPrimaryFireOnly, 2, kInf, 7, 0x8},
      {"NaN time is step 0", Policy::PeriodicPrimaryFireOnly, 2, kNaN, 0, 0x2},
      {"negative dt counts as 0", Policy::PeriodicPrimaryFireOnly, 2, -1.0f, -2, 0x61},
      {"movement only: no fire", Policy::MovementOnly, 2, 3.5f, 6, 0x10},
      {"deployable lifecycle: no fire", Policy::DeployableLifecycle, 2, 3.5f, 6, 0x10},
      {"rotation: launch fires and holds", Policy::RotationWeapons, 2, 0.1f, -2, 0x4E1},
      {"rotation: settle", Policy::RotationWeapons, 2, 1.0f, -1, 0},
      {"rotation: step 0 acquires", Policy::RotationWeapons, 2, 2.0f, 0, 0x682},
      {"rotation: step 1", Policy::RotationWeapons, 2, 2.25f, 1, 0x484},
      {"rotation: step 2 launches guided", Policy::RotationWeapons, 2, 2.5f, 2, 0x584},
      {"rotation: step 6", Policy::RotationWeapons, 2, 3.5f, 6, 0x490},
      {"rotation: step 7 neutral", Policy::RotationWeapons, 2, 3.75f, 7, 0},
      {"beam: launch neutral", Policy::NetworkBeamContact, 2, 0.49f, -2, 0},
      {"beam: warhead from 0.5", Policy::NetworkBeamContact, 2, 0.5f, -1, 0x800},
      {"beam: warhead below 0.65", Policy::NetworkBeamContact, 2, 0.6499f, -1, 0x800},
      {"beam: neutral from 0.65", Policy::NetworkBeamContact, 2, 0.6501f, -1, 0},
      {"beam: neutral below 0.9", Policy::NetworkBeamContact, 2, 0.8999f, -1, 0},
      {"beam: fire from 0.9", Policy::NetworkBeamContact, 2, 0.9001f, -1, 0x80},
      {"beam: fire into the cycle", Policy::NetworkBeamContact, 2, 2.0999f, 0, 0x80},
      {"beam: neutral from 2.1", Policy::NetworkBeamContact, 2, 2.1001f, 0, 0},
      {"beam: holds station", Policy::NetworkBeamContact, 3, 3.0f, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, c.policy, c.seed);
    // The whole time is given in one step. The route step must therefore follow from the elapsed
    // time alone and not from the number of steps or the phases passed on the way.
    step(pilot, host, c.elapsed);
    EXPECT_EQ(pilot.last_route_step(), c.route_step);
    EXPECT_EQ(pilot.last_control_word(), c.word);
  }
}

TEST(ScriptedPilotRoute, TheControlsRecordFollowsTheWord) {
  // Builds a new pilot for each call, so the record holds the effect of a single step and nothing
  // left over from an earlier one.
  const auto controls = [](Policy policy, std::uint32_t seed, float elapsed) {
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, policy, seed);
    return step(pilot, host, elapsed);
  };
  // The word for this moment is 0x4E1 in the table above. The bit 0x400 appears in the record as a
  // hold of 500, the others as a forward axis, thrust, boost and fire.
  HeadlessPilotControls launch;
  launch.longitudinal = 1;
  launch.thrust = true;
  launch.boost = true;
  launch.primary_fire = true;
  launch.hold = 500;
  EXPECT_EQ(controls(Policy::RotationWeapons, 2, 0.1f), launch);

  // Step 2, at 2.5 s, is the one that adds the guided bit 0x100. The yaw of 1 stands for the right
  // turn, bit 0x4.
  HeadlessPilotControls guided;
  guided.yaw = 1;
  guided.primary_fire = true;
  guided.guided_ordnance = true;
  guided.hold = 500;
  EXPECT_EQ(controls(Policy::RotationWeapons, 2, 2.5f), guided);

  // Seed 7 is odd, so step 4 strafes right, which the record gives as 1. Thrust goes with it, as
  // in the word 0x30.
  HeadlessPilotControls strafe;
  strafe.strafe = 1;
  strafe.thrust = true;
  EXPECT_EQ(controls(Policy::MovementOnly, 7, 3.0f), strafe);
}

TEST(ScriptedPilotRoute, FourSecondsOfQuarterStepsCountEveryControlAndPhase) {
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly);
  // Quarter seconds are exact in binary, so the sum hits the phase borders exactly: the second
  // step ends at 0.5 and is a settle step already, and the sixteenth ends at 4.0, which is step 0
  // of the next cycle.
  for (int i = 0; i < 16; ++i) step(pilot, host, 0.25f);
  // Retiring writes the final line, the second in the log after the armed one; the steps in
  // between log nothing.
  ASSERT_TRUE(pilot.retire(host).has_value());
  ASSERT_EQ(host.lines.size(), 2u);
  EXPECT_EQ(host.lines[0].category, "network");
  EXPECT_EQ(host.lines[0].level, 1u);
  EXPECT_EQ(host.lines[0].message,
            "[headless-scripted-pilot-v1] phase=armed enabled=1 route=bounded-pulse-station-keeping-v5 "
            "weapon_policy=periodic-primary-fire-only start_gate=0 started=1 start_id=none waiting_samples=0 "
            "waiting_elapsed_ms=0 seed=2 samples=0 elapsed_ms=0 phase_changes=0 route_cycles=0 forward_samples=0 "
            "yaw_left_samples=0 yaw_right_samples=0 strafe_left_samples=0 strafe_right_samples=0 thrust_samples=0 "
            "boost_samples=0 boost_pulses=0 primary_samples=0 deployable_samples=0 deployable_acknowledged=0 "
            "deployable_id=0");
  // One launch step, six settle steps, the eight cycle steps and step 0 of
  // the next cycle; the shot counter moved once, when step 6 ended.
  EXPECT_EQ(host.lines[1].message,
            "[headless-scripted-pilot-v1] phase=final enabled=1 route=bounded-pulse-station-keeping-v5 "
            "weapon_policy=periodic-primary-fire-only start_gate=0 started=1 start_id=none waiting_samples=0 "
            "waiting_elapsed_ms=0 seed=2 samples=16 elapsed_ms=4000 phase_changes=8 route_cycles=1 "
            "forward_samples=1 yaw_left_samples=3 yaw_right_samples=2 strafe_left_samples=2 strafe_right_samples=2 "
            "thrust_samples=2 boost_samples=1 boost_pulses=1 primary_samples=1 deployable_samples=0 "
            "deployable_acknowledged=0 deployable_id=0");
  EXPECT_EQ(pilot.controls().shot_counter, 2u);
}

TEST(ScriptedPilotRoute, ElapsedTimesPrintTruncatedAndSaturated) {
  // Milliseconds are cut and not rounded: 0.9999 s gives 999. Cycles count whole periods after the
  // first 2 s, so 5.999 s gives 3.999 / 2, cut to 1. Infinity stops at the largest 64-bit value,
  // while a negative or NaN step adds nothing.
  const struct {
    float dt;
    const char* elapsed_ms;
    const char* route_cycles;
  } cases[] = {
      {0.9999f, "999", "0"},
      {5.999f, "5999", "1"},
      {-3.0f, "0", "0"},
      {kInf, "18446744073709551615", "18446744073709551615"},
      {kNaN, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::MovementOnly);
    step(pilot, host, c.dt);
    const std::string line = pilot.telemetry_line("final");
    EXPECT_EQ(field(line, "elapsed_ms"), c.elapsed_ms);
    EXPECT_EQ(field(line, "route_cycles"), c.route_cycles);
  }
}

TEST(ScriptedPilotWeapons, PeriodicFireAdvancesTheShotCounterOncePerCycleAndWrapsToOne) {
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly);
  std::vector<double> advanced_at;
  std::uint32_t shots = pilot.controls().shot_counter;
  // The counter starts at 1 and moves when step 6 gives way to step 7, which is at 2 + 7 * 0.25 =
  // 3.75 s and then every 2 s. Firing begins at step 6, so the count moves at the end of a shot
  // and not at its start.
  for (int i = 0; i < 64; ++i) {  // eighth seconds up to 8 s: three whole cycles
    const HeadlessPilotControls controls = step(pilot, host, 0.125f);
    if (controls.shot_counter != shots) {
      EXPECT_EQ(pilot.last_route_step(), 7);
      advanced_at.push_back(pilot.elapsed());
    }
    shots = controls.shot_counter;
  }
  // Comparing doubles for equality works here because steps of an eighth of a second add up
  // without rounding.
  EXPECT_EQ(advanced_at, (std::vector<double>{3.75, 5.75, 7.75}));
  EXPECT_EQ(shots, 4u);

  // The pilot stands at 8 s, the start of a cycle, so the 48 steps below cover three more cycles
  // and three advances. After 2147483647 comes 1: neither 0 nor a number above the signed 32-bit
  // range is used.
  ScriptedPilotTestAccess::set_shot_counter(pilot, 2'147'483'646);
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 48; ++i) {
    const std::uint32_t counter = step(pilot, host, 0.125f).shot_counter;
    if (seen.empty() || seen.back() != counter) seen.push_back(counter);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2'147'483'646, 2'147'483'647, 1, 2}));
}

TEST(ScriptedPilotWeapons, RotationSelectsTheOpposingTargetAndKeepsItsShotCounter) {
  const struct {
    std::uint8_t own;
    std::uint8_t base;
    std::optional<std::uint8_t> target;
  } cases[] = {
      {3, 12, 12},            // first team: the other team begins at the base
      {15, 12, 0},            // second team: the first team begins at 0
      {0, 24, std::nullopt},  // a base of 24 names no player slot
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.own) << "/" << int(c.base));
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::RotationWeapons);
    // At 1 s the pilot is settling and has no target yet. The bit 0x200 that acquires one comes
    // with step 0 of the cycle, at 2 s.
    EXPECT_EQ(step(pilot, host, 1.0f, c.own, c.base).target, std::nullopt);
    HeadlessPilotControls last;
    for (int i = 0; i < 40; ++i) last = step(pilot, host, 0.125f, c.own, c.base);  // to 6 s: two cycles
    EXPECT_EQ(last.target, c.target);
    // This policy fires during the cycle as well, but its shots leave the counter at its first
    // value, unlike those of the periodic policy.
    EXPECT_EQ(last.shot_counter, 1u);
    EXPECT_FALSE(last.weapon_cycle_toggle);
  }
}

TEST(ScriptedPilotWeapons, BeamContactTogglesTheWeaponOnceFiresOnceAndNeverMoves) {
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::NetworkBeamContact, 5);
  std::vector<std::uint16_t> words;
  HeadlessPilotControls last;
  // Equal words in a row are folded into one, so the list shows the order of the phases and not
  // their length: neutral, 0x800 from 0.5 to 0.65 s, neutral, fire from 0.9 to 2.1 s, neutral to
  // the end.
  for (int i = 0; i < 200; ++i) {  // 5 s in 25 ms steps
    last = step(pilot, host, 0.025f);
    if (words.empty() || words.back() != pilot.last_control_word()) words.push_back(pilot.last_control_word());
  }
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0, 0x800, 0, 0x80, 0}));
  // The toggle is a state that lasts: the 0x800 phase ended long before 5 s, but the switched
  // value is still set. The single stretch of fire moved the shot counter from 1 to 2.
  EXPECT_TRUE(last.weapon_cycle_toggle);
  EXPECT_EQ(last.shot_counter, 2u);
  EXPECT_EQ(last.target, std::nullopt);
  const std::string line = pilot.telemetry_line("final");
  for (const char* key : {"forward_samples", "yaw_left_samples", "yaw_right_samples", "strafe_left_samples",
                          "strafe_right_samples", "thrust_samples", "boost_samples"}) {
    EXPECT_EQ(field(line, key), "0") << key;
  }
}

// A content source that fails every read with one host error.
class FailingContent final : public qorv_host_api::ContentSource {
 public:
  explicit FailingContent(qorv_host_api::HostContentError error) : error_(error) {}
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Empties the buffer so that no bytes of an earlier read are left beside the error.
    buffer.clear();
    return std::unexpected(error_);
  }

 private:
  // Kept by value and returned on each read, so the source can be asked repeatedly with the same
  // outcome.
  qorv_host_api::HostContentError error_;
};

TEST(ScriptedPilotStartGate, TheExpectedSignalStartsThePilotWithinTheSameStep) {
  // White space around the signal is dropped, line ends included, and not only the ASCII kind: the
  // last case has a no-break space and an em space in UTF-8.
  const std::string cases[] = {
      kSignal,
      kSignal + "\n",
      "  " + kSignal + "  ",
      "\t" + kSignal + "\r\n",
      "\xC2\xA0" + kSignal + "\xE2\x80\x83",  // no-break space, em space
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly, 2, kStartId);
    // The pilot reads its start signal from the host's content under number 4. It is set after the
    // pilot is created, since the file is looked for in each waiting step and not at creation.
    host.content[4] = text;
    const HeadlessPilotControls controls = step(pilot, host, 0.1f);
    EXPECT_TRUE(pilot.started());
    EXPECT_EQ(pilot.samples(), 1u);
    // The word is that of the launch phase, so the step that finds the signal also flies the route
    // instead of losing its time to the gate.
    EXPECT_EQ(pilot.last_control_word(), 0x61);
    EXPECT_EQ(controls.longitudinal, 1);
    // The armed line from the creation, then the observation start with the id, then the started
    // line.
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_EQ(host.lines[1].message,
              std::string("[network-pilot-health-v1] phase=observation-start start_id=") + kStartId);
    EXPECT_EQ(field(host.lines[2].message, "phase"), "started");
  }
}

TEST(ScriptedPilotStartGate, WithoutTheExpectedSignalThePilotWaitsNeutral) {
  // The match is exact once white space is dropped: upper-case digits, a blank in place of the
  // colon or one digit too many keep the gate shut. A missing file, a half-written one or bytes
  // that are not UTF-8 mean waiting too, not an error, since the right signal may still come.
  const std::optional<std::string> cases[] = {
      std::nullopt,  // no file yet
      "",
      " \n",
      "qorv-network-pilot-start-v1:ffffffffffffffffffffffffffffffff\n",  // another run's id
      "qorv-network-pilot-start-v1:0123456789ABCDEF0123456789ABCDEF",
      "qorv-network-pilot-start-v1 " + std::string(kStartId),
      kSignal + "0",
      "qorv-network-pilot-st",  // the start of a write
      "\xFF" + kSignal,         // not UTF-8
      kSignal + "\xC3",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.value_or("<absent>"));
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly, 2, kStartId);
    if (text) host.content[4] = *text;
    // Each waiting step succeeds with neutral controls. The waiting time adds up apart from the
    // route time: three steps of 0.4 s print as 1200 ms while samples stays 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(pilot, host, 0.4f), HeadlessPilotControls{});
    EXPECT_FALSE(pilot.started());
    EXPECT_EQ(pilot.waiting_samples(), 3u);
    EXPECT_EQ(pilot.samples(), 0u);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(field(pilot.telemetry_line("final"), "waiting_elapsed_ms"), "1200");
  }
}

TEST(ScriptedPilotStartGate, TheStartedLineCountsTheWaitAndTheRouteBeginsAtTheStart) {
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::MovementOnly, 77, kStartId);
  step(pilot, host, 0.5f);
  step(pilot, host, 0.5f);
  host.content[4] = kSignal + "\n";
  // The step that opens the gate counts on both sides. It is the third waiting sample, 0.5 + 0.5 +
  // 0.25 = 1.25 s, and also the first route step. The started line still shows samples=0 because
  // it is written before the route moves.
  step(pilot, host, 0.25f);
  ASSERT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(host.lines[0].message,
            std::string("[headless-scripted-pilot-v1] phase=armed enabled=1 route=bounded-pulse-station-keeping-v5 "
                        "weapon_policy=movement-only start_gate=1 started=0 start_id=") +
                kStartId +
                " waiting_samples=0 waiting_elapsed_ms=0 seed=77 samples=0 elapsed_ms=0 phase_changes=0 "
                "route_cycles=0 forward_samples=0 yaw_left_samples=0 yaw_right_samples=0 strafe_left_samples=0 "
                "strafe_right_samples=0 thrust_samples=0 boost_samples=0 boost_pulses=0 primary_samples=0 "
                "deployable_samples=0 deployable_acknowledged=0 deployable_id=0");
  EXPECT_EQ(host.lines[2].message,
            std::string("[headless-scripted-pilot-v1] phase=started enabled=1 route=bounded-pulse-station-keeping-v5 "
                        "weapon_policy=movement-only start_gate=1 started=1 start_id=") +
                kStartId +
                " waiting_samples=3 waiting_elapsed_ms=1250 seed=77 samples=0 elapsed_ms=0 phase_changes=0 "
                "route_cycles=0 forward_samples=0 yaw_left_samples=0 yaw_right_samples=0 strafe_left_samples=0 "
                "strafe_right_samples=0 thrust_samples=0 boost_samples=0 boost_pulses=0 primary_samples=0 "
                "deployable_samples=0 deployable_acknowledged=0 deployable_id=0");
  // The route counts from the start: the step of the start is a launch step.
  EXPECT_DOUBLE_EQ(pilot.elapsed(), 0.25);
  // Had the second of waiting counted for the route, the pilot would be settling by now instead of
  // launching.
  EXPECT_EQ(pilot.last_route_step(), -2);
  // Once started the file is no longer read: its removal changes nothing.
  host.content.erase(4);
  // The route time reaches 0.5 s here, the end of the launch. The waiting count stays at 3, since
  // the gate is no longer looked at.
  step(pilot, host, 0.25f);
  EXPECT_EQ(pilot.last_route_step(), -1);
  EXPECT_EQ(pilot.waiting_samples(), 3u);
}

TEST(ScriptedPilotStartGate, AReadErrorFailsTheStepAndTheNextStepTriesAgain) {
  using qorv_host_api::HostContentError;
  // A read that fails is different from a missing file: the step returns an error that names the
  // cause, and each kind prints the fields it uses. The start signal itself is not judged in this
  // case.
  const struct {
    HostContentError error;
    const char* text;
  } cases[] = {
      {{HostContentError::Kind::HostRejected, 0, 0, 7},
       "headless scripted pilot failed: pilot start content failed: HostRejected { status: 7 }"},
      {{HostContentError::Kind::InvalidHostResponse},
       "headless scripted pilot failed: pilot start content failed: InvalidHostResponse"},
      {{HostContentError::Kind::Capacity, 255, 300},
       "headless scripted pilot failed: pilot start content failed: Capacity { capacity: 255, required: 300 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly, 2, kStartId);
    // Just the content source fails; the log given to the same step is the working one, so the
    // error can come from nowhere else.
    FailingContent failing(c.error);
    const auto failed = pilot.advance(failing, host, 1, 12, 0.1f);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, HeadlessClientErrorKind::ScriptedPilot);
    EXPECT_EQ(message(failed.error()), c.text);
    EXPECT_FALSE(pilot.started());
    EXPECT_EQ(pilot.controls(), HeadlessPilotControls{});

    host.content[4] = kSignal;
    step(pilot, host, 0.1f);
    EXPECT_TRUE(pilot.started());
    // The failed step was counted as a waiting sample before the read, so the next one, which
    // opens the gate, is the second.
    EXPECT_EQ(pilot.waiting_samples(), 2u);
  }
  // The spy host's own refusal of a line longer than the buffer it is given.
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::PeriodicPrimaryFireOnly, 2, kStartId);
  // The pilot reads into a buffer of 255 bytes. Content of 300 bytes is refused as a whole and not
  // cut, so a long file cannot pass by its first part.
  host.content[4] = std::string(300, 'a');
  const auto failed = pilot.advance(host, host, 1, 12, 0.1f);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(message(failed.error()),
            "headless scripted pilot failed: pilot start content failed: Capacity { capacity: 255, required: 300 }");
}

TEST(ScriptedPilotLogging, RefusedLinesReportTheHostErrorAndKeepTheStateChanges) {
  server_test::RecordingLog refusing;
  refusing.refuse({qorv_host_api::HostLogError::Kind::HostRejected, 9});
  // The armed line is part of the creation: if the log refuses it, there is no pilot and the log's
  // error is returned.
  const auto refused = ScriptedPilot::try_new(refusing, {2, Policy::MovementOnly, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message(refused.error()), "headless client logging failed: HostRejected { status: 9 }");

  // A start id the host's message rules refuse is a configuration fault.
  server_test::RecordingLog log;
  // The log accepts lines here, so the fault lies in the id, whose line break must not get into a
  // log line. The kind of error differs from that of a refused write.
  const auto invalid = ScriptedPilot::try_new(log, {2, Policy::MovementOnly, std::string("abc\n")});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, HeadlessClientErrorKind::InvalidConfiguration);

  // The start gate opens even when its lines are refused; the next step runs
  // the route without starting again.
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::MovementOnly, 2, kStartId);
  host.content[4] = kSignal;
  // The content comes from the host and the log is the refusing one, so the signal is found and
  // then its lines fail. The pilot counts as started all the same.
  const auto failed = pilot.advance(host, refusing, 1, 12, 0.1f);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, HeadlessClientErrorKind::Logging);
  EXPECT_TRUE(pilot.started());
  step(pilot, host, 0.1f);
  // The failed step flew nothing, so this is the first sample. The host's log still has the armed
  // line alone: the start lines are not written a second time.
  EXPECT_EQ(pilot.samples(), 1u);
  EXPECT_EQ(host.lines.size(), 1u);
}

TEST(ScriptedPilotControlState, TheRecordReachesTheWireFields) {
  using qorv_simulation::ControlAxis;
  // Yaw and strafe get opposite signs so that a mix-up of the two axes would show in the flight
  // fields.
  HeadlessPilotControls controls;
  controls.longitudinal = 1;
  controls.yaw = -1;
  controls.strafe = 1;
  controls.thrust = true;
  controls.boost = true;
  controls.primary_fire = true;
  controls.guided_ordnance = true;
  controls.node_placement = true;
  controls.capture = true;
  controls.hold = 500;
  // The toggle does not pass through as a flag: it selects the shield beam as the primary weapon.
  controls.weapon_cycle_toggle = true;
  controls.target = 12;
  controls.shot_counter = 77;
  // A request of 0 becomes a placement with the fixed position, socket and configuration given
  // below. The value 255 is the one the pilot uses for no request.
  controls.deployable_request = 0;

  qorv_protocol::ControlState expected;
  expected.flight = {ControlAxis::Positive, ControlAxis::Positive, ControlAxis::Negative, true, true};
  expected.weapon.primary_fire = true;
  expected.weapon.guided_ordnance = true;
  expected.weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  expected.deploy_power_node = true;
  expected.capture_hangar = true;
  expected.target_player = 12;
  expected.fc_value = 77;
  qorv_simulation::DeployableControlAction place;
  place.kind = qorv_simulation::DeployableControlAction::Kind::Place;
  place.position_mm = {30000, 10000, 1026000};
  place.yaw_millidegrees = 0;
  place.socket = 4;
  place.configuration = 1;
  expected.deployable_request = qorv_protocol::DeployableRequest{place, 1};
  EXPECT_EQ(to_control_state(controls), expected);

  // Neutral controls already hold a shot counter of 1, the pilot's first value, and it is passed
  // on. The other fields keep the protocol's defaults, so no deployable is requested.
  qorv_protocol::ControlState neutral;
  neutral.fc_value = 1;
  EXPECT_EQ(to_control_state(HeadlessPilotControls{}), neutral);
}

TEST(ScriptedPilotControlState, ThePilotsLeftIsTheGamesNegativeAxis) {
  using qorv_simulation::ControlAxis;
  // One step to 2 s lands on step 0, which yaws, and one to 3 s on step 4, which strafes. An even
  // seed goes left and an odd one right, so the four cases take both axes through both signs.
  const struct {
    std::uint32_t seed;
    float elapsed;
    ControlAxis yaw;
    ControlAxis strafe;
  } cases[] = {
      {2, 2.0f, ControlAxis::Negative, ControlAxis::Neutral},  // yaw left
      {3, 2.0f, ControlAxis::Positive, ControlAxis::Neutral},
      {2, 3.0f, ControlAxis::Neutral, ControlAxis::Negative},  // strafe left
      {3, 3.0f, ControlAxis::Neutral, ControlAxis::Positive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seed << " " << c.elapsed);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::MovementOnly, c.seed);
    const qorv_protocol::ControlState state = to_control_state(step(pilot, host, c.elapsed));
    EXPECT_EQ(state.flight.yaw, c.yaw);
    EXPECT_EQ(state.flight.strafe, c.strafe);
    EXPECT_EQ(state.deployable_request, std::nullopt);
  }
}

// A strategic state with two ships, player-00 of team A and player-01 of
// team B, and the deployables given.
struct StrategicFixture {
  std::uint64_t tick = 40;
  bool finished = false;
  std::vector<qorv_protocol::StrategicShip> ships = {ship("player-00", qorv_protocol::ReplicatedTeam::A),
                                                     ship("player-01", qorv_protocol::ReplicatedTeam::B)};
  std::vector<qorv_protocol::StrategicDeployable> deployables;

  static qorv_protocol::StrategicShip ship(const char* actor, qorv_protocol::ReplicatedTeam team) {
    qorv_protocol::StrategicShip s;
    s.actor = *qorv_protocol::StrategicActorId::try_new(actor);
    s.team = team;
    s.alive = true;
    return s;
  }
  // Sets just what decides whose deployable it is, the operator and the team, plus the id. The
  // rest keeps its defaults until a test needs it.
  static qorv_protocol::StrategicDeployable deployable(std::uint64_t id, const char* operator_id,
                                                       qorv_protocol::ReplicatedTeam team) {
    qorv_protocol::StrategicDeployable d;
    d.id = id;
    d.operator_id = *qorv_protocol::StrategicActorId::try_new(operator_id);
    d.team = team;
    return d;
  }
  qorv_protocol::StrategicState build() const {
    auto parts = qorv_game_product_testing::strategic_parts(tick);
    // The fixture's ships and deployables replace those of the shared parts, so a test sees just
    // the entries it put in.
    parts.finished = finished;
    parts.ships = ships;
    parts.deployables = deployables;
    auto state = qorv_protocol::StrategicState::try_new(parts);
    EXPECT_TRUE(state.has_value());
    return *state;
  }
};

// Under the deployable policy a request of 0 asks for the placement and 255 asks for nothing. A
// state that is unfinished and past tick 0 is needed before it asks; the own ship need not be in
// that state.
TEST(ScriptedPilotDeployables, TheRequestWaitsForARunningMatch) {
  const struct {
    const char* name;
    std::optional<StrategicFixture> fixture;
    std::uint8_t own;
    std::uint8_t request;
  } cases[] = {
      {"no strategic state", std::nullopt, 1, 255},
      {"running", StrategicFixture{}, 1, 0},
      {"tick 0", StrategicFixture{.tick = 0}, 1, 255},
      {"finished", StrategicFixture{.finished = true}, 1, 255},
      {"own ship not in the state", StrategicFixture{}, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpyHost host;
    ScriptedPilot pilot = make_pilot(host, Policy::DeployableLifecycle);
    std::optional<qorv_protocol::StrategicState> state;
    if (c.fixture) state = c.fixture->build();
    // A null pointer stands for no strategic state received so far, which is a valid call and not
    // an error.
    ASSERT_TRUE(pilot.observe_strategic(host, 1, c.own, state ? &*state : nullptr).has_value());
    EXPECT_EQ(step(pilot, host, 0.1f, c.own).deployable_request, c.request);
    // The second step asks again, because no answer has come in between. Each asking step counts
    // as a deployable sample, which makes two.
    EXPECT_EQ(step(pilot, host, 0.1f, c.own).deployable_request, c.request);
    EXPECT_EQ(field(pilot.telemetry_line("final"), "deployable_samples"), c.request == 0 ? "2" : "0");
    EXPECT_EQ(host.lines.size(), 1u);
  }

  // Other policies neither request nor follow the state.
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::MovementOnly);
  StrategicFixture fixture;
  // The result would be an accepted placement of deployable 7 for the own ship. Under another
  // policy it must leave no line and change nothing, and the request stays at 255.
  fixture.ships[1].deployable_request = qorv_protocol::StrategicDeployableRequest{1, 1, 7, std::nullopt};
  const auto state = fixture.build();
  ASSERT_TRUE(pilot.observe_strategic(host, 1, 1, &state).has_value());
  EXPECT_EQ(step(pilot, host, 0.1f).deployable_request, 255);
  EXPECT_EQ(host.lines.size(), 1u);
}

TEST(ScriptedPilotDeployables, ResultsAndTheOwnDeployableAreLoggedOncePerChange) {
  using qorv_protocol::ReplicatedTeam;
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::DeployableLifecycle);
  StrategicFixture fixture;
  // The state lives just for the length of the call, and the pilot is asked again later, so what
  // it remembers must not point into the state.
  const auto observe = [&](std::uint64_t generation) {
    const auto state = fixture.build();
    ASSERT_TRUE(pilot.observe_strategic(host, generation, 1, &state).has_value());
  };
  // Returns the messages added since its last call. The index starts at 1 to skip the armed line
  // and is kept between calls, so each expectation below covers one stage alone.
  auto new_lines = [&, seen = std::size_t{1}]() mutable {
    std::vector<std::string> out;
    for (; seen < host.lines.size(); ++seen) out.push_back(host.lines[seen].message);
    return out;
  };

  // A refused request is logged and the pilot keeps asking.
  fixture.ships[1].deployable_request = qorv_protocol::StrategicDeployableRequest{1, 4, std::nullopt, std::nullopt};
  observe(1);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{"[network-deployable-lifecycle-v2] phase=result generation=1 "
                                                   "player=1 tick=40 revision=1 status=4 deployable=0 "
                                                   "deployableCount=0"}));
  EXPECT_EQ(step(pilot, host, 0.1f).deployable_request, 0);

  // The accepted placement stops the requests; the same result again is
  // not logged again, a new generation logs it once more.
  fixture.ships[1].deployable_request = qorv_protocol::StrategicDeployableRequest{2, 1, 9, std::nullopt};
  observe(1);
  observe(1);
  // The revision and the status are as before; the new generation alone brings the line again.
  observe(2);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "[network-deployable-lifecycle-v2] phase=result generation=1 player=1 tick=40 "
                             "revision=2 status=1 deployable=9 deployableCount=0",
                             "[network-deployable-lifecycle-v2] phase=result generation=2 player=1 tick=40 "
                             "revision=2 status=1 deployable=9 deployableCount=0",
                         }));
  EXPECT_EQ(step(pilot, host, 0.1f).deployable_request, 255);

  // Of three deployables only the one of the own actor and team is the
  // pilot's; each change of its lifecycle is logged.
  auto own = StrategicFixture::deployable(9, "player-01", ReplicatedTeam::B);
  own.configuration = 2;
  own.position = {1500, -250, 98000};
  own.yaw = -45000;
  own.supporting_node = 6;
  own.efficiency = 750;
  own.lifecycle = 1;
  own.pause = 2;
  own.fabrication = 30;
  own.fabrication_required = 60;
  own.health = 400;
  own.maximum_health = 500;
  own.collision = true;
  own.commissioning = 12;
  own.charge = 3;
  own.capacity = 8;
  own.cadence = 5;
  own.target = qorv_protocol::StrategicActorId::try_new("player-00");
  own.aim_yaw = 1000;
  own.aim_pitch = -2000;
  own.fire_sequence = 17;
  own.cooldown = 4;
  // The first entry has the own operator but the wrong team and the second the right team but
  // another operator. A search by just one of the two would stop at one of them before reaching
  // the own entry, which is last.
  fixture.deployables = {StrategicFixture::deployable(3, "player-01", ReplicatedTeam::A),
                         StrategicFixture::deployable(4, "player-00", ReplicatedTeam::B), own};
  observe(2);
  observe(2);
  // Three changes fall together and give one line for tick 41, with target=none. The result line
  // does not come back, although its tick and its deployable count have moved on since it was
  // logged.
  fixture.deployables[2].lifecycle = 2;
  fixture.deployables[2].target.reset();
  fixture.tick = 41;
  observe(2);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "[network-deployable-lifecycle-v2] phase=state generation=2 player=1 tick=40 "
                             "deployable=9 configuration=2 position=1500,-250,98000 yaw=-45000 node=6 lifecycle=1 "
                             "pause=2 service=750 work=30/60 health=400/500 collision=true commissioning=12 "
                             "charge=3/8 cadence=5 target=player-00 aim=1000,-2000 fireSequence=17 replacement=4 "
                             "deployableCount=3",
                             "[network-deployable-lifecycle-v2] phase=state generation=2 player=1 tick=41 "
                             "deployable=9 configuration=2 position=1500,-250,98000 yaw=-45000 node=6 lifecycle=2 "
                             "pause=2 service=750 work=30/60 health=400/500 collision=true commissioning=12 "
                             "charge=3/8 cadence=5 target=none aim=1000,-2000 fireSequence=17 replacement=4 "
                             "deployableCount=3",
                         }));
  const std::string line = pilot.telemetry_line("final");
  // Set by the accepted result and kept after it. The single deployable sample is the step taken
  // after the refusal; the step after the acceptance asked for nothing.
  EXPECT_EQ(field(line, "deployable_acknowledged"), "1");
  EXPECT_EQ(field(line, "deployable_id"), "9");
  EXPECT_EQ(field(line, "deployable_samples"), "1");
}

TEST(ScriptedPilotDeployables, WarmStepsAllocateNothing) {
  using qorv_protocol::ReplicatedTeam;
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::DeployableLifecycle, 3, kStartId);
  StrategicFixture fixture;
  fixture.ships[1].deployable_request = qorv_protocol::StrategicDeployableRequest{1, 4, std::nullopt, std::nullopt};
  fixture.deployables = {StrategicFixture::deployable(3, "player-01", ReplicatedTeam::B)};
  const auto state = fixture.build();
  // A well-formed signal for another id: the pilot reads and compares the whole text in each
  // waiting step and still stays at the gate.
  host.content[4] = "qorv-network-pilot-start-v1:ffffffffffffffffffffffffffffffff\n";
  ASSERT_TRUE(pilot.observe_strategic(host, 1, 1, &state).has_value());  // logs the result and the deployable

  int failures = 0;
  std::uint64_t before = qorv_testing::allocation_count();
  // Failures are added up and checked at the end, after the allocation counts have been compared.
  for (int i = 0; i < 100; ++i) failures += pilot.advance(host, host, 1, 12, 0.016f).has_value() ? 0 : 1;
  EXPECT_EQ(qorv_testing::allocation_count(), before) << "waiting at the gate";

  host.content[4] = kSignal;
  // The step that opens the gate writes its log lines, so it runs before the second count is
  // taken.
  step(pilot, host, 0.016f);
  ASSERT_TRUE(pilot.started());
  before = qorv_testing::allocation_count();
  // A thousand steps of 16 ms are about 16 s, enough for the launch, the settling and about seven
  // cycles. The same state is observed in each round, so there is no change to log. With the step
  // that opened the gate the pilot ends at 1001 samples.
  for (int i = 0; i < 1000; ++i) {
    failures += pilot.observe_strategic(host, 1, 1, &state).has_value() ? 0 : 1;
    failures += pilot.advance(host, host, 1, 12, 0.016f).has_value() ? 0 : 1;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before) << "flying the route";
  EXPECT_EQ(failures, 0);
  EXPECT_GT(pilot.samples(), 1000u);
}

// No result is set on the ship in this state. Seeing a deployable of the own operator and team is
// enough for the pilot to stop asking, so a result that was missed cannot keep the requests going.
TEST(ScriptedPilotDeployables, TheOwnDeployableAloneAcknowledgesThePlacement) {
  using qorv_protocol::ReplicatedTeam;
  SpyHost host;
  ScriptedPilot pilot = make_pilot(host, Policy::DeployableLifecycle);
  StrategicFixture fixture;
  fixture.deployables = {StrategicFixture::deployable(3, "player-00", ReplicatedTeam::A)};
  const auto state = fixture.build();
  // Player 0 this time, whose ship is player-00 of team A, matching the operator and the team of
  // the deployable.
  ASSERT_TRUE(pilot.observe_strategic(host, 1, 0, &state).has_value());
  ASSERT_EQ(host.lines.size(), 2u);
  EXPECT_EQ(field(host.lines[1].message, "phase"), "state");
  EXPECT_EQ(step(pilot, host, 0.1f, 0).deployable_request, 255);
  EXPECT_EQ(field(pilot.telemetry_line("final"), "deployable_id"), "3");
}

}  // namespace
