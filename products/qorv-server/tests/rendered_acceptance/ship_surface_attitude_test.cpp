// The ship surface-attitude scenario's authority side: the ramp-range course flown over Bullet with the client's
// shaping (forward in the driving phases) to its passed line, the settle and recover waits, the tick count and its
// limit; the route metrics and their judgement on samples built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "authority_host.h"
#include "course_map.h"
#include "qorv_runtime_testing/fixtures.h"
#include "rendered_authority_fixture.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/ship_surface_attitude.h"

namespace qorv_server::rendered_authority {
namespace {

namespace surface = ship_surface_attitude;
using surface::Phase;

bool driving(Phase phase) {
  switch (phase) {
    case Phase::HangarApproach:
    case Phase::HangarExit:
    case Phase::UnderpassDescent:
    case Phase::UnderpassAscent:
    case Phase::UnderpassExit:
      return true;
    default:
      return false;
  }
}

class RampRangeRun : public server_test::CourseRun<server_test::AuthorityHost> {
 protected:
  void SetUp() override { start("ramp-range"); }

  // One authority frame of `ticks` fixed ticks as the client and the update drive it: forward in the driving
  // phases, the ticks, then the count and the advance with that count.
  bool update(std::uint8_t ticks = 1) {
    for (std::uint8_t n = 0; n < ticks; ++n) tick_holding_forward(driving(scenario.phase()));
    return scenario.count_fixed_ticks(host, ticks) || scenario.advance(host, match->runtime(), ticks);
  }
  // Frames until the scenario reaches `phase`; false when it failed or took longer than the limit allows.
  bool run_to(Phase phase) {
    while (scenario.phase() != phase) {
      if (update()) return false;
    }
    return true;
  }
  std::vector<std::string> lines() const { return CourseRun::lines("ship-surface-attitude"); }

  ShipSurfaceAttitudeAcceptance scenario{0};
};

TEST_F(RampRangeRun, DrivesBothRoutesToThePassedLine) {
  bool failed = false;
  while (!scenario.finished() && !failed) failed = update();
  const auto written = lines();
  ASSERT_FALSE(failed) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 7u) << ::testing::PrintToString(written);
  EXPECT_EQ(written[0],
            "[ship-surface-attitude] armed scenario=ramp-traversal-v1 arena=fixtures/ramp-range "
            "routes=hangar,underpass fixedStep=0.016666668");
  EXPECT_EQ(written[1], "[ship-surface-attitude] capture route=hangar ramp=hangar-course/launch-ramp-lower");
  EXPECT_TRUE(written[2].starts_with("[ship-surface-attitude] route-passed route=hangar ")) << written[2];
  EXPECT_NE(written[2].find(" ramps=hangar-course/launch-ramp-lower,hangar-course/launch-ramp-upper "
                            "settledRamps=hangar-course/launch-ramp-lower,hangar-course/launch-ramp-upper "),
            std::string::npos)
      << written[2];
  EXPECT_EQ(written[3],
            "[ship-surface-attitude] capture route=underpass-descent ramp=relay-underpass/underpass-route-1");
  EXPECT_EQ(written[4], "[ship-surface-attitude] capture route=underpass-ascent ramp=relay-underpass/underpass-route-4");
  EXPECT_TRUE(written[5].starts_with("[ship-surface-attitude] route-passed route=underpass ")) << written[5];
  EXPECT_NE(written[5].find("relay-underpass/underpass-route-1"), std::string::npos) << written[5];
  EXPECT_EQ(written[6], "[ship-surface-attitude] passed scenario=ramp-traversal-v1 arena=fixtures/ramp-range "
                        "routes=hangar,underpass fixedTicks=" +
                            std::to_string(scenario.fixed_ticks()) + " yawPreserved=true collisionSafe=true");
  EXPECT_LE(scenario.fixed_ticks(), surface::kTimeoutTicks);
  // Complete is final: nothing more is measured or written.
  const auto samples = scenario.underpass().samples;
  EXPECT_FALSE(update());
  EXPECT_EQ(scenario.underpass().samples, samples);
  EXPECT_EQ(lines().size(), 7u);
}

TEST_F(RampRangeRun, FramesWithoutAFixedTickChangeNothing) {
  ASSERT_TRUE(run_to(Phase::HangarSettle));
  const auto phase_ticks = scenario.phase_ticks();
  const auto fixed = scenario.fixed_ticks();
  const auto samples = scenario.hangar().samples;
  for (int n = 0; n < 3; ++n) {
    EXPECT_FALSE(scenario.advance(host, match->runtime(), 0));
  }
  EXPECT_EQ(scenario.phase(), Phase::HangarSettle);
  EXPECT_EQ(scenario.phase_ticks(), phase_ticks);
  EXPECT_EQ(scenario.fixed_ticks(), fixed);
  EXPECT_EQ(scenario.hangar().samples, samples);
}

// A settle ends on the frame whose ticks bring it to 75 (a recover to 60), whatever the frame's length.
TEST_F(RampRangeRun, SettleAndRecoverEndPastTheirLimits) {
  ASSERT_TRUE(run_to(Phase::HangarSettle));
  for (std::uint32_t n = 1; n < 75; ++n) {
    ASSERT_FALSE(update());
    ASSERT_EQ(scenario.phase(), Phase::HangarSettle) << n;
  }
  EXPECT_EQ(scenario.phase_ticks(), 74u);
  ASSERT_FALSE(update());
  EXPECT_EQ(scenario.phase(), Phase::HangarExit);
  EXPECT_EQ(scenario.phase_ticks(), 0u);

  ASSERT_TRUE(run_to(Phase::HangarRecover));
  // Frames of two ticks: 58 after 29 frames, 60 at the 30th.
  for (int n = 1; n < 30; ++n) {
    ASSERT_FALSE(update(2));
    ASSERT_EQ(scenario.phase(), Phase::HangarRecover) << n;
  }
  EXPECT_EQ(scenario.phase_ticks(), 58u);
  ASSERT_FALSE(update(2)) << ::testing::PrintToString(lines());
  EXPECT_EQ(scenario.phase(), Phase::UnderpassDescent);
}

TEST_F(RampRangeRun, WaitsForTheShipToFlyThenTimesOutPastTheLimit) {
  match->worlds().physical->ships[0]->active = false;
  match->runtime().set_bots_suspended(false);
  for (int n = 0; n < 3; ++n) ASSERT_FALSE(update());
  EXPECT_EQ(scenario.phase(), Phase::WaitingForShip);
  EXPECT_EQ(scenario.fixed_ticks(), 3u);
  EXPECT_FALSE(match->runtime().bots_suspended());
  EXPECT_TRUE(lines().empty());
  // Once it flies it is taken over, the bots held.
  auto& ship = *match->worlds().physical->ships[0];
  ship.active = true;
  ship.materialization_elapsed_ticks = 300;
  ASSERT_FALSE(scenario.advance(host, match->runtime(), 1));
  EXPECT_EQ(scenario.phase(), Phase::HangarApproach);
  EXPECT_TRUE(match->runtime().bots_suspended());
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_FALSE(scenario.count_fixed_ticks(host, surface::kTimeoutTicks - 3));
  EXPECT_TRUE(scenario.count_fixed_ticks(host, 1));
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1], "[ship-surface-attitude] failed reason=timeout phase=HangarApproach fixedTicks=1801");
  EXPECT_EQ(host.lines.back().level, 3u);
  // The count saturates.
  EXPECT_TRUE(scenario.count_fixed_ticks(host, std::numeric_limits<std::uint32_t>::max()));
  EXPECT_EQ(scenario.fixed_ticks(), std::numeric_limits<std::uint32_t>::max());
}

TEST_F(RampRangeRun, ALostShipFailsTheRun) {
  ASSERT_TRUE(run_to(Phase::HangarApproach));
  match->worlds().physical->ships[0]->armor = 0.0f;
  EXPECT_TRUE(update());
}

// --- Through the authority's update, on the ramp range ---

class SurfaceAuthorityRun : public server_test::RenderedAuthorityTest {
 protected:
  void SetUp() override {
    // Every arena locator reads the ramp range.
    host.arena = file_bytes("products/qorv-server/tests/data/maps/ramp-range.runtime-arena.json");
    authority = prepare(server_test::local_authority_setup(1));
    ASSERT_NE(authority, nullptr);
    ASSERT_TRUE(authority_acceptance::enable_ship_surface_attitude_acceptance(*authority));
    authority->lane().local_peer->ready = true;
  }
  void TearDown() override {
    if (authority) authority->shutdown(host);
  }
  static std::vector<std::uint8_t> file_bytes(const std::string& relative) {
    std::FILE* file = std::fopen(qorv_runtime::testing::source_path(relative).c_str(), "rb");
    std::vector<std::uint8_t> bytes;
    if (file == nullptr) return bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
  }
  // One client frame of `seconds`: the command shaped by the record's phase (forward in 1, 3, 5, 7, 9), then
  // the update.
  std::expected<void, RenderedServerAuthorityError> frame(float seconds) {
    LocalSubmission submission;
    const auto record = authority->ship_surface_attitude_record();
    if (record && record->phase % 2 == 1 && record->phase < 10) {
      submission.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    }
    if (auto submitted = authority->submit(host, submission); !submitted) return std::unexpected(submitted.error());
    auto updated = authority->update(host, seconds);
    server_test::drain_events(*authority);
    return updated;
  }
  const ShipSurfaceAttitudeAcceptance& scenario() const { return *authority->scenarios().ship_surface_attitude; }

  std::unique_ptr<RenderedServerAuthority> authority;
};

TEST_F(SurfaceAuthorityRun, CountsEachFixedTickOnceAndPassesWithinTheLimit) {
  // Nothing is counted before the round runs.
  ASSERT_TRUE(frame(server_test::kAuthorityTick));
  EXPECT_EQ(scenario().fixed_ticks(), 0u);
  int frames = 0;
  while (scenario().fixed_ticks() == 0 && frames++ < 3000) ASSERT_TRUE(frame(server_test::kAuthorityTick));
  ASSERT_EQ(scenario().fixed_ticks(), 1u);
  // A frame that runs no tick changes nothing; one of two ticks counts two.
  ASSERT_TRUE(frame(0.0f));
  EXPECT_EQ(scenario().fixed_ticks(), 1u);
  const std::uint64_t before = authority->runtime().tick();
  ASSERT_TRUE(frame(2.0f * server_test::kAuthorityTick));
  ASSERT_EQ(authority->runtime().tick(), before + 2);
  EXPECT_EQ(scenario().fixed_ticks(), 3u);

  std::uint32_t ticks_in_play = 3;
  while (!scenario().finished() && frames++ < 6000) {
    const std::uint64_t at = authority->runtime().tick();
    const auto updated = frame(server_test::kAuthorityTick);
    ASSERT_TRUE(updated) << updated.error().text << " " << ::testing::PrintToString(host.lines.back().message);
    ticks_in_play += static_cast<std::uint32_t>(authority->runtime().tick() - at);
  }
  ASSERT_TRUE(scenario().finished());
  EXPECT_EQ(scenario().fixed_ticks(), ticks_in_play);
  EXPECT_LE(scenario().fixed_ticks(), surface::kTimeoutTicks);
  EXPECT_EQ(authority->ship_surface_attitude_record(), ShipSurfaceAttitudeRecord{11});
  const auto& last = host.lines.back();
  EXPECT_EQ(last.message, "[ship-surface-attitude] passed scenario=ramp-traversal-v1 arena=fixtures/ramp-range "
                          "routes=hangar,underpass fixedTicks=" +
                              std::to_string(ticks_in_play) + " yawPreserved=true collisionSafe=true");
  // Finished, the step no longer runs.
  ASSERT_TRUE(frame(server_test::kAuthorityTick));
  EXPECT_EQ(scenario().fixed_ticks(), ticks_in_play);
}

TEST_F(SurfaceAuthorityRun, PastTheLimitTheUpdateFailsWithTheTimeoutLine) {
  int frames = 0;
  while (scenario().fixed_ticks() == 0 && frames++ < 3000) ASSERT_TRUE(frame(server_test::kAuthorityTick));
  auto& state = *authority->scenarios().ship_surface_attitude;
  ASSERT_FALSE(state.count_fixed_ticks(host, surface::kTimeoutTicks - state.fixed_ticks() - 1));
  ASSERT_TRUE(frame(server_test::kAuthorityTick)) << "1,800 is still within the limit";
  const auto updated = frame(server_test::kAuthorityTick);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind, RenderedServerAuthorityErrorKind::ShipSurfaceAttitude);
  EXPECT_TRUE(host.lines.back().message.starts_with("[ship-surface-attitude] failed reason=timeout phase="))
      << host.lines.back().message;
  EXPECT_TRUE(host.lines.back().message.ends_with(" fixedTicks=1801")) << host.lines.back().message;
  EXPECT_EQ(host.lines.back().level, 3u);
  EXPECT_EQ(host.lines.back().category, "ship-surface-attitude");
}

TEST(ShipSurfaceAttitudeArena, UnknownWithoutAnActiveArena) {
  const auto runtime = qorv_runtime::QorvRuntime::create_prediction();
  EXPECT_EQ(surface::arena_id(*runtime), "unknown");
}

// --- The route metrics, on samples built by hand ---

surface::Sample on_ramp(std::string_view ramp, float pitch, float normal_error = 1.0f, bool active = true) {
  surface::Sample s;
  s.x = 150.0f;
  s.yaw_degrees = 90.0f;
  s.pitch_radians = pitch;
  s.active = active;
  s.contact = surface::Contact::Ramp;
  s.ramp = ramp;
  s.normal_error_degrees = normal_error;
  s.hull_clearance = 3.0f;
  return s;
}

surface::Sample on_ground() {
  surface::Sample s = on_ramp({}, 0.0f);
  s.contact = surface::Contact::Ground;
  return s;
}

// A hangar route that passes: 40 ticks on flat ground, 30 on each ramp, 20 more on the ground, tilted 0.17 rad
// (about 10 degrees) throughout.
surface::SurfaceRouteMetrics passing_hangar() {
  surface::SurfaceRouteMetrics m("hangar", 90.0f);
  auto ground = on_ground();
  ground.pitch_radians = 0.17f;
  for (int n = 0; n < 40; ++n) m.observe(ground, 1);
  for (int n = 0; n < 30; ++n) m.observe(on_ramp("h/launch-ramp-lower", 0.17f), 1);
  for (int n = 0; n < 30; ++n) m.observe(on_ramp("h/launch-ramp-upper", 0.17f), 1);
  for (int n = 0; n < 20; ++n) m.observe(ground, 1);
  return m;
}

std::optional<std::string> judged(const surface::SurfaceRouteMetrics& m) {
  return m.require_passed(surface::kHangarRamps[0], surface::kHangarRamps[1]);
}

TEST(SurfaceRouteJudgement, EachReasonInItsOrder) {
  ASSERT_EQ(judged(passing_hangar()), std::nullopt);
  struct Case {
    const char* reason;
    void (*spoil)(surface::SurfaceRouteMetrics&);
  };
  // Each case spoils one value of a passing route; the spoils of the cases above it stay in place, so a reason
  // shows only once those before it are met.
  const std::vector<Case> cases = {
      {"sampled-only-89", [](surface::SurfaceRouteMetrics& m) { m.samples = 89; }},
      {"active-only-29", [](surface::SurfaceRouteMetrics& m) { m.active = 29; }},
      {"slope-only-29", [](surface::SurfaceRouteMetrics& m) { m.slope = 29; }},
      {"settled-only-7", [](surface::SurfaceRouteMetrics& m) { m.settled = 7; }},
      {"missing-ramp-/launch-ramp-lower", [](surface::SurfaceRouteMetrics& m) { m.ramps = {"h/launch-ramp-upper"}; }},
      {"unsettled-ramp-/launch-ramp-lower",
       [](surface::SurfaceRouteMetrics& m) { m.settled_ramps = {"h/launch-ramp-upper"}; }},
      {"missing-ramp-/launch-ramp-upper",
       [](surface::SurfaceRouteMetrics& m) { m.ramps = {"h/launch-ramp-lower", "h/launch-ramp-upper-x"}; }},
      {"unsettled-ramp-/launch-ramp-upper",
       [](surface::SurfaceRouteMetrics& m) { m.settled_ramps = {"h/launch-ramp-lower"}; }},
      {"no-visible-tilt",
       [](surface::SurfaceRouteMetrics& m) {
         m.max_pitch_rad = 0.1396f;
         m.max_roll_rad = 0.0f;
       }},
      {"angular-speed", [](surface::SurfaceRouteMetrics& m) { m.max_angular_speed = 1.2221f; }},
      {"angular-acceleration", [](surface::SurfaceRouteMetrics& m) { m.max_angular_acceleration = 3.8601f; }},
      {"angular-step", [](surface::SurfaceRouteMetrics& m) { m.max_angular_step = 0.0224f; }},
      {"hull-clearance", [](surface::SurfaceRouteMetrics& m) { m.min_hull_clearance = -0.0501f; }},
      {"yaw-error", [](surface::SurfaceRouteMetrics& m) { m.max_yaw_error_deg = 0.0101f; }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reason);
    // Only case i spoiled: its own reason.
    auto alone = passing_hangar();
    cases[i].spoil(alone);
    EXPECT_EQ(judged(alone), std::optional<std::string>(cases[i].reason));
    // Case i and every later one spoiled: still its reason, the first failure wins.
    auto all = passing_hangar();
    for (std::size_t j = cases.size(); j-- > i;) cases[j].spoil(all);
    EXPECT_EQ(judged(all), std::optional<std::string>(cases[i].reason));
  }
  // The limits themselves pass.
  auto edge = passing_hangar();
  edge.max_pitch_rad = surface::kVisibleTiltRadians;
  edge.max_angular_speed = 1.222f;
  edge.max_angular_acceleration = 3.86f;
  edge.max_angular_step = 0.022333335f;
  edge.min_hull_clearance = -0.05f;
  edge.max_yaw_error_deg = 0.01f;
  EXPECT_EQ(judged(edge), std::nullopt);
}

TEST(SurfaceRouteJudgement, FlatGroundAndRampsSeenInactive) {
  surface::SurfaceRouteMetrics flat("hangar", 90.0f);
  for (int n = 0; n < 120; ++n) flat.observe(on_ground(), 1);
  EXPECT_EQ(judged(flat), "slope-only-0");
  EXPECT_TRUE(flat.last_ramp.empty());

  // The upper ramp crossed only while the attitude did not track the surface: seen, never settled.
  surface::SurfaceRouteMetrics m("hangar", 90.0f);
  for (int n = 0; n < 60; ++n) m.observe(on_ramp("h/launch-ramp-lower", 0.17f), 1);
  for (int n = 0; n < 40; ++n) m.observe(on_ramp("h/launch-ramp-upper", 0.17f, 1.0f, false), 1);
  EXPECT_EQ(m.ramps, (std::vector<std::string>{"h/launch-ramp-lower", "h/launch-ramp-upper"}));
  EXPECT_EQ(m.settled_ramps, std::vector<std::string>{"h/launch-ramp-lower"});
  EXPECT_EQ(m.slope, 100u);
  EXPECT_EQ(m.settled, 60u);
  EXPECT_EQ(m.active, 60u);
  EXPECT_EQ(m.last_ramp, "h/launch-ramp-upper");
  EXPECT_EQ(judged(m), "unsettled-ramp-/launch-ramp-upper");

  // A ramp under the ship but tilted away by more than 5.25 degrees is not settled either.
  surface::SurfaceRouteMetrics steep("hangar", 90.0f);
  steep.observe(on_ramp("h/launch-ramp-lower", 0.0f, 5.25f), 1);
  steep.observe(on_ramp("h/launch-ramp-upper", 0.0f, 5.2501f), 1);
  EXPECT_EQ(steep.settled_ramps, std::vector<std::string>{"h/launch-ramp-lower"});
}

TEST(SurfaceRouteMetricsObserve, RatesStepsAndExtremesOverTicks) {
  surface::SurfaceRouteMetrics m("underpass", -90.0f);
  auto s = on_ramp("u/underpass-route-1", 0.1f);
  s.yaw_degrees = -90.0f;
  s.pitch_rate = 0.5f;
  m.observe(s, 1);
  // The first sample has nothing to step from.
  EXPECT_EQ(m.max_angular_step, 0.0f);
  EXPECT_EQ(m.max_angular_acceleration, 0.0f);
  EXPECT_EQ(m.max_angular_speed, 0.5f);
  // Two ticks later: steps per tick, accelerations over 2/60 s.
  s.pitch_radians = 0.14f;
  s.pitch_rate = 0.6f;
  s.roll_radians = -0.2f;
  s.roll_rate = -0.9f;
  m.observe(s, 2);
  EXPECT_FLOAT_EQ(m.max_angular_step, 0.1f);          // roll: 0.2 over 2 ticks
  EXPECT_FLOAT_EQ(m.max_angular_acceleration, 27.0f);  // roll rate: 0.9 over 1/30 s
  EXPECT_EQ(m.max_angular_speed, 0.9f);
  EXPECT_FLOAT_EQ(m.max_roll_rad, 0.2f);
  EXPECT_EQ(m.samples, 3u);
  // NaN never replaces a kept extreme.
  s.pitch_radians = std::numeric_limits<float>::quiet_NaN();
  s.normal_error_degrees = std::numeric_limits<float>::quiet_NaN();
  m.observe(s, 1);
  EXPECT_FLOAT_EQ(m.max_pitch_rad, 0.14f);
  EXPECT_FLOAT_EQ(m.max_angular_step, 0.1f);
  EXPECT_EQ(m.max_normal_error_deg, 1.0f);
  // Forgotten motion: the next sample starts anew, whatever it jumped by.
  m.forget_motion();
  s.pitch_radians = 0.0f;
  s.roll_radians = 0.25f;
  s.roll_rate = 1.0f;
  m.observe(s, 1);
  EXPECT_FLOAT_EQ(m.max_angular_step, 0.1f);
  EXPECT_FLOAT_EQ(m.max_angular_acceleration, 27.0f);
  // Off any surface only the motion counts; the clearance and the ramps stay.
  surface::Sample air = s;
  air.contact = surface::Contact::None;
  air.hull_clearance = -5.0f;
  m.observe(air, 1);
  EXPECT_EQ(m.min_hull_clearance, 3.0f);
  EXPECT_EQ(m.slope, 5u);
  // The ground counts its clearance, but no slope.
  surface::Sample ground = air;
  ground.contact = surface::Contact::Ground;
  ground.hull_clearance = -0.5f;
  m.observe(ground, 1);
  EXPECT_EQ(m.min_hull_clearance, -0.5f);
  EXPECT_EQ(m.slope, 5u);
  EXPECT_EQ(m.last_ramp, "u/underpass-route-1");
}

TEST(SurfaceRouteMetricsObserve, YawErrorWrapsAroundTheCircle) {
  struct Case {
    float yaw;
    float reference;
    float error;
  };
  // 359.99 as a float is 359.98999; its wrapped difference, 0.010009766, is above the 0.01 limit.
  const std::vector<Case> cases = {
      {90.0f, 90.0f, 0.0f},
      {-270.0f, 90.0f, 0.0f},
      {449.99f - 360.0f, 90.0f, 0.0100097656f},
      {359.99f - 90.0f, -90.0f, 0.0100097656f},
      {-90.0f + 359.99f, -90.0f, 0.0100097656f},
      {std::numeric_limits<float>::infinity(), 90.0f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 90.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaw);
    surface::SurfaceRouteMetrics m("hangar", c.reference);
    auto s = on_ground();
    s.yaw_degrees = c.yaw;
    m.observe(s, 1);
    EXPECT_NEAR(m.max_yaw_error_deg, c.error, 1e-9f);
  }
  surface::SurfaceRouteMetrics m("hangar", 0.0f);
  auto s = on_ground();
  s.yaw_degrees = 359.99f;
  m.observe(s, 1);
  EXPECT_EQ(m.max_yaw_error_deg, 0.010009765625f);
  auto route = passing_hangar();
  route.max_yaw_error_deg = m.max_yaw_error_deg;
  EXPECT_EQ(judged(route), "yaw-error");
}

TEST(SurfaceRouteLines, CapturesFailuresAndThePassedLine) {
  server_test::AuthorityHost host;
  EXPECT_TRUE(surface::publish_capture(host, "hangar", "h/launch-ramp-lower"));
  EXPECT_FALSE(surface::publish_capture(host, "underpass-ascent", ""));
  ASSERT_EQ(host.lines.size(), 2u);
  EXPECT_EQ(host.lines[0].message, "[ship-surface-attitude] capture route=hangar ramp=h/launch-ramp-lower");
  EXPECT_EQ(host.lines[0].level, 1u);
  EXPECT_EQ(host.lines[1].message, "[ship-surface-attitude] failed route=underpass-ascent reason=capture-without-ramp");
  EXPECT_EQ(host.lines[1].level, 3u);
  EXPECT_EQ(host.lines[1].category, "ship-surface-attitude");

  auto route = passing_hangar();
  ASSERT_TRUE(route.publish_passed(host));
  EXPECT_EQ(host.lines.back().message,
            "[ship-surface-attitude] route-passed route=hangar samples=120 active=120 slope=60 settled=60 "
            "ramps=h/launch-ramp-lower,h/launch-ramp-upper settledRamps=h/launch-ramp-lower,h/launch-ramp-upper "
            "minNormalErrorDeg=1 maxNormalErrorDeg=1 maxPitchRad=0.17 maxRollRad=0 maxAngularSpeed=0 "
            "maxAngularAcceleration=0 maxAngularStep=0 minHullClearance=3 maxYawErrorDeg=0");
  // A refused line is a failed publication.
  host.refuse_logs = 7;
  EXPECT_FALSE(route.publish_passed(host));
  EXPECT_FALSE(surface::publish_capture(host, "hangar", "h/launch-ramp-lower"));
  host.refuse_logs.reset();

  std::vector<std::string> ids;
  surface::push_unique(ids, "a");
  surface::push_unique(ids, "b/c");
  surface::push_unique(ids, "a");
  EXPECT_EQ(surface::join_ids(ids), "a,b/c");
  EXPECT_EQ(surface::join_ids({}), "");
}

}  // namespace
}  // namespace qorv_server::rendered_authority
